// The safety number two peers compare over another channel. Both sides sort the two IDs, so
// they compute the same twelve groups.

export const SAFETY_NUMBER_GROUPS = 12;

/** Twelve five-digit groups from the SHA-256 of the two peer IDs, sorted and joined. */
export async function safetyNumber(peerIdA: string, peerIdB: string): Promise<string[]> {
  const [first, second] = peerIdA < peerIdB ? [peerIdA, peerIdB] : [peerIdB, peerIdA];
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(first + second));
  const bytes = new Uint8Array(digest);
  const b = (i: number) => bytes[i] ?? 0;
  const groups: string[] = [];
  for (let g = 0; g < SAFETY_NUMBER_GROUPS; g += 1) {
    const x = b(2 * g) * 4096 + b(2 * g + 1) * 16 + (b(2 * g + 2) >> 4);
    groups.push(String(x % 100000).padStart(5, '0'));
  }
  return groups;
}

/** The groups in rows of three, as the dialog shows them. */
export function safetyNumberRows(groups: readonly string[]): string[] {
  const rows: string[] = [];
  for (let i = 0; i < groups.length; i += 3) rows.push(groups.slice(i, i + 3).join(' '));
  return rows;
}
