// The periodic update check: at once when started, then every minute until stopped. The
// frame starts it when it mounts and stops it when it goes away.

/** The period of the update check while the frame is shown. */
export const UPDATE_CHECK_INTERVAL_MS = 60_000;

export class UpdateChecks {
  private timer: ReturnType<typeof setInterval> | null = null;
  private inFlight = false;

  /** `check` never rejects; a check still running when the next is due is not doubled. */
  constructor(private readonly check: () => Promise<void>) {}

  start(): void {
    if (this.timer !== null) return;
    this.timer = setInterval(() => this.tick(), UPDATE_CHECK_INTERVAL_MS);
    this.tick();
  }

  stop(): void {
    if (this.timer === null) return;
    clearInterval(this.timer);
    this.timer = null;
  }

  private tick(): void {
    if (this.inFlight) return;
    this.inFlight = true;
    void this.check().finally(() => {
      this.inFlight = false;
    });
  }
}
