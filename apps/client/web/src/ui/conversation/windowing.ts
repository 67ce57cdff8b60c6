// Which rows of a long message list are drawn. Rows that have been drawn keep their measured
// height; the others stand in at an estimate, so spacers above and below the drawn window keep
// the scroll height close to the real one.

/** Lists up to this length are drawn whole. */
export const WINDOWING_THRESHOLD = 200;
/** Rows drawn beyond the visible ones, on either side. */
export const OVERSCAN_ROWS = 20;
export const MIN_ESTIMATED_ROW_HEIGHT = 24;
export const MAX_ESTIMATED_ROW_HEIGHT = 80;
/** Before anything is measured. */
export const DEFAULT_ROW_HEIGHT = 48;

export function clampRowHeight(height: number): number {
  if (!Number.isFinite(height)) return DEFAULT_ROW_HEIGHT;
  return Math.min(MAX_ESTIMATED_ROW_HEIGHT, Math.max(MIN_ESTIMATED_ROW_HEIGHT, height));
}

export interface RowWindow {
  /** First drawn row. */
  readonly start: number;
  /** One past the last drawn row. */
  readonly end: number;
  readonly topSpacer: number;
  readonly bottomSpacer: number;
}

/**
 * The row positions of one list: measured heights by row key, an estimate for the rest.
 * Offsets come from two Fenwick trees over the row positions, one summing measured heights
 * and one counting measured rows, so a new measurement or a new estimate costs O(log n), an
 * unchanged row list costs a comparison, and rows added at either end cost little more than
 * the rows added.
 */
export class RowLayout {
  private keys: readonly string[] = [];
  /** Heights of measured rows still listed. */
  private readonly measured = new Map<string, number>();
  private measuredTotal = 0;
  /** Measured height by position, 0 when not measured. */
  private heights = new Float64Array(0);
  /** Fenwick trees (1-based) over `heights` and over which positions are measured. */
  private heightSums = new Float64Array(1);
  private measuredCounts = new Int32Array(1);
  /** Position of each key, less `shift`; built on the first measurement that needs it. */
  private positions: Map<string, number> | null = null;
  private shift = 0;

  /** The rows in list order. Heights of rows no longer listed are forgotten. */
  setRows(keys: readonly string[]): void {
    const old = this.keys;
    if (keys === old) return;
    this.keys = keys;
    const added = keys.length - old.length;
    if (added >= 0 && samePart(keys, 0, old, 0, old.length)) {
      if (added > 0) this.appended(old.length);
    } else if (added > 0 && samePart(keys, added, old, 0, old.length)) {
      this.prepended(added);
    } else {
      this.rebuild();
    }
  }

  /** Answers whether the height changed. Rows that are not listed are ignored. */
  measure(key: string, height: number): boolean {
    const old = this.measured.get(key);
    if (old === height || !(height > 0)) return false;
    const index = this.positionOf(key);
    if (index < 0) return false;
    this.measuredTotal += height - (old ?? 0);
    this.measured.set(key, height);
    this.heights[index] = height;
    addAt(this.heightSums, index, height - (old ?? 0));
    if (old === undefined) addAt(this.measuredCounts, index, 1);
    return true;
  }

  /** The stand-in height: the mean of the measured rows, kept within bounds. */
  get estimate(): number {
    if (this.measured.size === 0) return DEFAULT_ROW_HEIGHT;
    return clampRowHeight(this.measuredTotal / this.measured.size);
  }

  get count(): number {
    return this.keys.length;
  }

  /** Top of row `index`; `count` gives the total height. */
  offsetOf(index: number): number {
    const end = Math.max(0, Math.min(index, this.keys.length));
    let sum = 0;
    let counted = 0;
    for (let i = end; i > 0; i -= i & -i) {
      sum += this.heightSums[i] ?? 0;
      counted += this.measuredCounts[i] ?? 0;
    }
    return sum + (end - counted) * this.estimate;
  }

  get totalHeight(): number {
    return this.offsetOf(this.keys.length);
  }

  /** The row at `y` (the last row for y past the end). */
  indexAt(y: number): number {
    const count = this.keys.length;
    const estimate = this.estimate;
    // The longest prefix of rows whose height is within y, found by descending the trees.
    let position = 0;
    let top = 0;
    for (let step = highestBit(this.heightSums.length - 1); step > 0; step >>= 1) {
      const next = position + step;
      if (next > count) continue;
      const bottom =
        top + (this.heightSums[next] ?? 0) + (step - (this.measuredCounts[next] ?? 0)) * estimate;
      if (bottom <= y) {
        position = next;
        top = bottom;
      }
    }
    return Math.max(0, Math.min(position, count - 1));
  }

  /** The rows to draw for a viewport at `scrollTop`, and the spacers around them. */
  window(scrollTop: number, viewportHeight: number): RowWindow {
    const count = this.keys.length;
    if (count <= WINDOWING_THRESHOLD)
      return { start: 0, end: count, topSpacer: 0, bottomSpacer: 0 };
    const first = this.indexAt(Math.max(0, scrollTop));
    const last = this.indexAt(Math.max(0, scrollTop + viewportHeight));
    const start = Math.max(0, first - OVERSCAN_ROWS);
    const end = Math.min(count, last + 1 + OVERSCAN_ROWS);
    return {
      start,
      end,
      topSpacer: this.offsetOf(start),
      bottomSpacer: this.totalHeight - this.offsetOf(end),
    };
  }

  private positionOf(key: string): number {
    if (!this.positions) {
      this.positions = new Map();
      this.shift = 0;
      this.keys.forEach((k, i) => this.positions!.set(k, i));
    }
    const stored = this.positions.get(key);
    return stored === undefined ? -1 : stored + this.shift;
  }

  /** Rows from `from` on are new and unmeasured: they only need room in the trees. */
  private appended(from: number): void {
    const count = this.keys.length;
    if (count + 1 > this.heightSums.length) {
      this.rebuild();
      return;
    }
    const heights = new Float64Array(count);
    heights.set(this.heights.subarray(0, from));
    this.heights = heights;
    for (let i = from; i < count; i += 1) this.positions?.set(this.keys[i]!, i - this.shift);
  }

  /** `added` new, unmeasured rows came before the old ones: positions shift, trees rebuild. */
  private prepended(added: number): void {
    const heights = new Float64Array(this.keys.length);
    heights.set(this.heights.subarray(0, this.keys.length - added), added);
    this.heights = heights;
    if (this.positions) {
      this.shift += added;
      for (let i = 0; i < added; i += 1) this.positions.set(this.keys[i]!, i - this.shift);
    }
    this.buildTrees();
  }

  private rebuild(): void {
    const count = this.keys.length;
    const heights = new Float64Array(count);
    const kept = new Map<string, number>();
    let total = 0;
    for (let i = 0; i < count; i += 1) {
      const key = this.keys[i]!;
      const height = this.measured.get(key);
      if (height === undefined) continue;
      heights[i] = height;
      kept.set(key, height);
      total += height;
    }
    this.measured.clear();
    for (const [key, height] of kept) this.measured.set(key, height);
    this.measuredTotal = total;
    this.heights = heights;
    this.positions = null;
    this.buildTrees();
  }

  /** Both trees from `heights` in linear time, with room to grow. */
  private buildTrees(): void {
    const count = this.keys.length;
    const size = Math.max(1024, 2 ** Math.ceil(Math.log2(count + 1))) + 1;
    const sums = new Float64Array(size);
    const counts = new Int32Array(size);
    for (let i = 1; i < size; i += 1) {
      const height = i <= count ? (this.heights[i - 1] ?? 0) : 0;
      sums[i] = (sums[i] ?? 0) + height;
      counts[i] = (counts[i] ?? 0) + (height > 0 ? 1 : 0);
      const parent = i + (i & -i);
      if (parent < size) {
        sums[parent] = (sums[parent] ?? 0) + (sums[i] ?? 0);
        counts[parent] = (counts[parent] ?? 0) + (counts[i] ?? 0);
      }
    }
    this.heightSums = sums;
    this.measuredCounts = counts;
  }
}

function samePart(
  a: readonly string[],
  aFrom: number,
  b: readonly string[],
  bFrom: number,
  length: number,
): boolean {
  for (let i = 0; i < length; i += 1) if (a[aFrom + i] !== b[bFrom + i]) return false;
  return true;
}

/** Adds `delta` at 0-based position `index` of a 1-based Fenwick tree. */
function addAt(tree: Float64Array | Int32Array, index: number, delta: number): void {
  for (let i = index + 1; i < tree.length; i += i & -i) tree[i] = (tree[i] ?? 0) + delta;
}

function highestBit(n: number): number {
  return n <= 0 ? 0 : 2 ** Math.floor(Math.log2(n));
}
