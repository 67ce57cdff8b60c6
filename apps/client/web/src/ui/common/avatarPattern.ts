// The avatar drawn for every peer: a 5 × 5 pattern, symmetric about its middle column, whose
// colour and cells come from the first eight bytes of the peer ID.

export const AVATAR_BACKGROUND = '#1a1a2e';
export const AVATAR_GRID = 5;

export interface AvatarPattern {
  /** A CSS colour. */
  readonly color: string;
  /** Rows top to bottom, each of five cells left to right. */
  readonly cells: readonly (readonly boolean[])[];
}

/** Byte `index` of a hex text; a pair that is missing or not hex counts as 0. */
function byteAt(hex: string, index: number): number {
  const pair = hex.slice(index * 2, index * 2 + 2);
  return /^[0-9a-fA-F]{2}$/.test(pair) ? parseInt(pair, 16) : 0;
}

export function avatarPattern(peerId: string): AvatarPattern {
  const byte = (i: number) => byteAt(peerId, i);
  const hue = (byte(0) + byte(1) * 256) % 360;
  const saturation = 50 + (byte(2) % 30);
  const lightness = 55 + (byte(3) % 15);
  const cells: boolean[][] = [];
  for (let row = 0; row < AVATAR_GRID; row += 1) {
    const cell = (column: number) => {
      const k = row * 3 + column;
      return ((byte(4 + Math.floor(k / 8)) >> (k % 8)) & 1) === 1;
    };
    cells.push([cell(0), cell(1), cell(2), cell(1), cell(0)]);
  }
  return { color: `hsl(${hue}, ${saturation}%, ${lightness}%)`, cells };
}

/** The avatar's accessible name. */
export function avatarLabel(peerId: string): string {
  return `Avatar for ${peerId.slice(-6)}`;
}
