import { describe, expect, it } from 'vitest';
import { safetyNumber, safetyNumberRows } from './safetyNumber';

const A = 'a'.repeat(64);
const B = '0123456789abcdef'.repeat(4);

describe('safetyNumber', () => {
  it('gives the known twelve groups for a fixed pair', async () => {
    expect((await safetyNumber(A, B)).join(' ')).toBe(
      '33538 90689 12478 20204 23098 85515 56261 38342 39385 48309 92232 80529',
    );
  });

  it('is the same from either side and consists of twelve five-digit groups', async () => {
    const mine = await safetyNumber(A, B);
    expect(await safetyNumber(B, A)).toEqual(mine);
    expect(mine).toHaveLength(12);
    for (const group of mine) expect(group).toMatch(/^\d{5}$/);
  });

  it('differs for another pair', async () => {
    expect(await safetyNumber(A, 'b'.repeat(64))).not.toEqual(await safetyNumber(A, B));
  });

  it('is shown in four rows of three groups', () => {
    const groups = Array.from({ length: 12 }, (_, i) => String(i).padStart(5, '0'));
    expect(safetyNumberRows(groups)).toEqual([
      '00000 00001 00002',
      '00003 00004 00005',
      '00006 00007 00008',
      '00009 00010 00011',
    ]);
  });
});
