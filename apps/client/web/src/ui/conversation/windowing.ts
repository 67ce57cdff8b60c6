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
 * The row positions of one list: measured heights by row key, an estimate for the rest, and
 * the running offsets, rebuilt only when a height or the rows change.
 */
export class RowLayout {
  private keys: readonly string[] = [];
  private readonly measured = new Map<string, number>();
  private measuredTotal = 0;
  private offsets: Float64Array = new Float64Array(1);
  private dirty = true;

  /** The rows in list order. Heights of rows no longer listed are forgotten. */
  setRows(keys: readonly string[]): void {
    if (keys === this.keys) return;
    const keep = new Set(keys);
    for (const [key, height] of this.measured) {
      if (!keep.has(key)) {
        this.measured.delete(key);
        this.measuredTotal -= height;
      }
    }
    this.keys = keys;
    this.dirty = true;
  }

  /** Answers whether the height changed. */
  measure(key: string, height: number): boolean {
    const old = this.measured.get(key);
    if (old === height) return false;
    this.measuredTotal += height - (old ?? 0);
    this.measured.set(key, height);
    this.dirty = true;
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
    this.rebuild();
    return this.offsets[Math.max(0, Math.min(index, this.keys.length))] ?? 0;
  }

  get totalHeight(): number {
    return this.offsetOf(this.keys.length);
  }

  /** The row at `y` (the last row for y past the end). */
  indexAt(y: number): number {
    this.rebuild();
    let low = 0;
    let high = this.keys.length - 1;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if ((this.offsets[mid] ?? 0) <= y) low = mid;
      else high = mid - 1;
    }
    return Math.max(0, low);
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

  private rebuild(): void {
    if (!this.dirty) return;
    const count = this.keys.length;
    if (this.offsets.length !== count + 1) this.offsets = new Float64Array(count + 1);
    const estimate = this.estimate;
    let y = 0;
    for (let i = 0; i < count; i += 1) {
      this.offsets[i] = y;
      y += this.measured.get(this.keys[i] ?? '') ?? estimate;
    }
    this.offsets[count] = y;
    this.dirty = false;
  }
}
