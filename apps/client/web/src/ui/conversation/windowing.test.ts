import { describe, expect, it } from 'vitest';
import { DEFAULT_ROW_HEIGHT, OVERSCAN_ROWS, RowLayout } from './windowing';

const keys = (n: number) => Array.from({ length: n }, (_, i) => `m${i}`);

function layout(n: number) {
  const rows = new RowLayout();
  rows.setRows(keys(n));
  return rows;
}

describe('RowLayout', () => {
  it.each([
    [200, { start: 0, end: 200 }],
    // 600 px of 48 px rows shows rows 0..12.
    [201, { start: 0, end: 13 + OVERSCAN_ROWS }],
  ])('draws every row of %i messages only up to the threshold', (count, expected) => {
    const window = layout(count).window(0, 600);
    expect({ start: window.start, end: window.end }).toEqual(expected);
    expect(window.topSpacer).toBe(0);
  });

  it('draws the visible rows plus twenty on either side, with spacers for the rest', () => {
    const rows = layout(1000);
    const window = rows.window(500 * DEFAULT_ROW_HEIGHT, 10 * DEFAULT_ROW_HEIGHT);
    expect(window.start).toBe(480);
    expect(window.end).toBe(531);
    expect(window.topSpacer).toBe(480 * DEFAULT_ROW_HEIGHT);
    expect(window.topSpacer + window.bottomSpacer).toBe((1000 - 51) * DEFAULT_ROW_HEIGHT);
  });

  it('uses measured heights for drawn rows and their mean, within 24..80, for the others', () => {
    const rows = layout(300);
    rows.measure('m0', 100);
    rows.measure('m1', 60);
    // Mean 80: the upper bound.
    expect(rows.estimate).toBe(80);
    expect(rows.offsetOf(2)).toBe(160);
    expect(rows.totalHeight).toBe(160 + 298 * 80);
    rows.measure('m1', 10);
    expect(rows.estimate).toBe(55);
    expect(rows.offsetOf(2)).toBe(110);
    rows.measure('m0', 10);
    expect(rows.estimate).toBe(24);
  });

  it('finds the row at a position by the measured offsets', () => {
    const rows = layout(300);
    rows.measure('m0', 200);
    expect(rows.indexAt(0)).toBe(0);
    expect(rows.indexAt(199)).toBe(0);
    expect(rows.indexAt(200)).toBe(1);
    expect(rows.indexAt(1e9)).toBe(299);
  });

  it('forgets the heights of rows that left the list', () => {
    const rows = layout(3);
    rows.measure('m0', 30);
    rows.measure('m2', 70);
    rows.setRows(['m2', 'm3']);
    expect(rows.estimate).toBe(70);
    expect(rows.totalHeight).toBe(140);
  });

  it('ends the window at the list end when scrolled to the bottom', () => {
    const rows = layout(5000);
    const window = rows.window(rows.totalHeight - 600, 600);
    expect(window.end).toBe(5000);
    expect(window.bottomSpacer).toBe(0);
  });
});

/** Offsets the plain way: every row's height summed in order. */
function referenceOffsets(keys: readonly string[], heights: ReadonlyMap<string, number>) {
  const listed = keys.filter((key) => heights.has(key));
  const mean = listed.reduce((sum, key) => sum + heights.get(key)!, 0) / listed.length;
  const estimate = listed.length === 0 ? DEFAULT_ROW_HEIGHT : Math.min(80, Math.max(24, mean));
  const offsets = [0];
  for (const key of keys) offsets.push(offsets.at(-1)! + (heights.get(key) ?? estimate));
  return offsets;
}

/** A small deterministic generator, so a failing sequence can be replayed. */
function randomSource(seed: number) {
  let state = seed;
  return (below: number) => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state % below;
  };
}

describe('RowLayout edits', () => {
  it.each([1, 2, 3, 4, 5])(
    'matches a full recount after random appends, prepends, removals and measurements (seed %i)',
    (seed) => {
      const random = randomSource(seed);
      const rows = new RowLayout();
      let keys: string[] = Array.from({ length: 300 }, (_, i) => `k${i}`);
      let next = 300;
      const heights = new Map<string, number>();
      rows.setRows(keys);
      for (let step = 0; step < 300; step += 1) {
        const action = random(6);
        if (action === 0) {
          keys = [...keys, ...Array.from({ length: 1 + random(5) }, () => `k${next++}`)];
        } else if (action === 1) {
          keys = [...Array.from({ length: 1 + random(50) }, () => `k${next++}`), ...keys];
        } else if (action === 2 && keys.length > 10) {
          const at = random(keys.length);
          heights.delete(keys[at]!);
          keys = keys.filter((_, i) => i !== at);
        } else if (action === 3) {
          keys = [...keys];
        } else {
          const key = keys[random(keys.length)]!;
          const height = 10 + random(150);
          heights.set(key, height);
          rows.measure(key, height);
        }
        rows.setRows(keys);
        const expected = referenceOffsets(keys, heights);
        const offsets = expected.map((_, index) => rows.offsetOf(index));
        expect(offsets.every((offset, i) => Math.abs(offset - expected[i]!) < 1e-6)).toBe(true);
        const probe = random(keys.length);
        const middle = (expected[probe]! + expected[probe + 1]!) / 2;
        expect(rows.indexAt(middle)).toBe(probe);
      }
    },
  );

  it('ignores measurements of rows that are not listed', () => {
    const rows = layout(300);
    expect(rows.measure('gone', 70)).toBe(false);
    expect(rows.estimate).toBe(DEFAULT_ROW_HEIGHT);
  });
});
