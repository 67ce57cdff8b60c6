import { describe, expect, it } from 'vitest';
import { avatarLabel, avatarPattern } from './avatarPattern';

// Bytes: ff 01 1f 10 | 05 40 00 00, then any tail.
const CRAFTED = 'ff011f100540000' + '0'.repeat(49);

describe('avatarPattern', () => {
  it('takes hue, saturation and lightness from the first four bytes', () => {
    expect(avatarPattern(CRAFTED).color).toBe('hsl(151, 51%, 56%)');
    expect(avatarPattern('0'.repeat(64)).color).toBe('hsl(0, 50%, 55%)');
  });

  it('reads the cells bit by bit from byte 4 on and mirrors the left columns', () => {
    const { cells } = avatarPattern(CRAFTED);
    // 0x05 sets cells 0 and 2; 0x40 in byte 5 sets cell 14 (row 4, column 2).
    expect(cells).toEqual([
      [true, false, true, false, true],
      [false, false, false, false, false],
      [false, false, false, false, false],
      [false, false, false, false, false],
      [false, false, true, false, false],
    ]);
  });

  it('is symmetric for every peer ID', () => {
    for (const id of ['ab'.repeat(32), '9c3e' + 'f'.repeat(60), '0123456789abcdef'.repeat(4)]) {
      for (const row of avatarPattern(id).cells) expect(row).toEqual([...row].reverse());
    }
  });

  it('treats a short or malformed ID as zero bytes instead of failing', () => {
    expect(avatarPattern('zz').color).toBe('hsl(0, 50%, 55%)');
  });

  it('names the avatar by the last six characters of the ID', () => {
    expect(avatarLabel('0'.repeat(58) + 'abc123')).toBe('Avatar for abc123');
  });
});
