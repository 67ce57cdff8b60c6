// Tells the other devices of the identity that this replica's feed moved, so that they pull.
// A burst of changes yields one push: each change restarts a short timer, and a steady stream
// still pushes once the first change of the burst has waited its longest.

/** Quiet time after the last change before the push goes out. */
export const PUSH_DEBOUNCE_MS = 200;
/** Longest a change waits for its push while changes keep coming. */
export const PUSH_MAX_WAIT_MS = 1000;

export class SyncPush {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private firstAt = 0;
  /** The devices the pending push may leave out; null: none is pending. */
  private skip: Set<string> | null = null;

  constructor(
    private readonly send: (skip: ReadonlySet<string>) => void,
    private readonly now: () => number = Date.now,
  ) {}

  /**
   * Schedules a push to every device, or, for changes that came from one device, to every
   * other one (`except`, a device key): a device is left out only when every change of the
   * burst came from it.
   */
  schedule(except?: string): void {
    const now = this.now();
    if (this.skip === null) {
      this.skip = new Set(except === undefined ? [] : [except]);
      this.firstAt = now;
    } else if (except === undefined || !this.skip.has(except)) {
      this.skip.clear();
    }
    if (this.timer !== null) clearTimeout(this.timer);
    const wait = Math.min(PUSH_DEBOUNCE_MS, Math.max(0, this.firstAt + PUSH_MAX_WAIT_MS - now));
    this.timer = setTimeout(() => this.fire(), wait);
  }

  stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.skip = null;
  }

  private fire(): void {
    const skip = this.skip ?? new Set<string>();
    this.timer = null;
    this.skip = null;
    this.send(skip);
  }
}
