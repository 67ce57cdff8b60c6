// Long histories written straight into a host's database through its bridge, many rows in
// flight at once: the rows a device would hold after years of use, in seconds. Rows are plain
// text (not sealed) and dated in the past, one second apart, with IDs in the application's
// ULID form, so they sort before anything written live.
import type { HeadlessHost } from './headlessHost.js';

const CROCKFORD = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';
/** Calls in flight at once: enough to keep the host's workers busy. */
const IN_FLIGHT = 16;

function base32(value: bigint, length: number): string {
  let text = '';
  for (let i = 0; i < length; i += 1) {
    text = CROCKFORD[Number(value % 32n)] + text;
    value /= 32n;
  }
  return text;
}

/** A ULID of the given time whose random part is `sequence`. */
export function ulidAt(timestamp: number, sequence: number): string {
  return base32(BigInt(timestamp), 10) + base32(BigInt(sequence), 16);
}

export interface HistoryParty {
  peerId: string;
  name: string;
}

/**
 * Adds `count` rows between `owner` and `other` (alternating senders) to the host's database,
 * the last one `endsBefore` ms; `first` numbers the rows so that several fills never share an
 * ID. The owner's rows are marked read, as an old conversation's are: a row left undelivered
 * is queued, and any device of the owner would send it again. Answers the IDs written.
 */
export async function fillHistory(
  host: HeadlessHost,
  owner: HistoryParty,
  other: HistoryParty,
  { count, endsBefore, first = 0 }: { count: number; endsBefore: number; first?: number },
): Promise<string[]> {
  const ids: string[] = new Array<string>(count);
  let next = 0;
  const write = async () => {
    while (next < count) {
      const n = next++;
      const [sender, recipient] = n % 2 === 0 ? [owner, other] : [other, owner];
      const timestamp = endsBefore - (count - n) * 1000;
      const id = ulidAt(timestamp, first + n);
      ids[n] = id;
      await host.invoke('db_add_message', {
        message: {
          id,
          senderPeerId: sender.peerId,
          senderName: sender.name,
          recipientPeerId: recipient.peerId,
          body: `history row ${first + n} from ${sender.name}`,
          timestamp,
          encrypted: false,
          messageType: 'text',
        },
      });
    }
  };
  await Promise.all(Array.from({ length: IN_FLIGHT }, write));
  const own = ids.filter((_, n) => n % 2 === 0);
  for (let i = 0; i < own.length; i += 1000) {
    await host.invoke('db_mark_delivered_batch', { ids: own.slice(i, i + 1000), status: 3 });
  }
  return ids;
}

/** The IDs of every message the host's database holds, sorted. */
export async function storedIds(host: HeadlessHost): Promise<string[]> {
  const rows = await host.invoke<{ id: string }[]>('db_get_all_messages', {});
  return rows.map((row) => row.id).sort();
}
