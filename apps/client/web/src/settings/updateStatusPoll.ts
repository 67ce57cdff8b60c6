// Asks the host how far an installation is while it runs. The host may not know the command
// (the headless one answers "unknown command"): a failed poll only means no figure yet.

import type { UpdateStatus } from '../lib/bridge';

/** The pause between two progress questions while installing. */
export const STATUS_POLL_MS = 250;

export class UpdateStatusPoll {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running = false;

  constructor(
    private readonly status: () => Promise<UpdateStatus>,
    private readonly publish: (status: UpdateStatus) => void,
  ) {}

  start(): void {
    if (this.running) return;
    this.running = true;
    this.schedule();
  }

  /** An answer still on its way after this is dropped. */
  stop(): void {
    this.running = false;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  // One question at a time: the next waits for the previous answer, so a slow host is never
  // asked faster than it answers.
  private schedule(): void {
    this.timer = setTimeout(() => {
      this.timer = null;
      this.status().then(
        (status) => {
          if (!this.running) return;
          this.publish(status);
          this.schedule();
        },
        () => {
          if (this.running) this.schedule();
        },
      );
    }, STATUS_POLL_MS);
  }
}
