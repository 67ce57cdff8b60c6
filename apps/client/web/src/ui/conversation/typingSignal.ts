// The composer's side of the typing indicator: "typing" while the text has content and
// changed within the last 2 s, "not typing" at once when it is blanked or sent.

export const TYPING_IDLE_MS = 2000;

export class TypingSignal {
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly send: (isTyping: boolean) => void) {}

  /** Every change of the composer's text. */
  changed(text: string): void {
    if (text.trim() === '') {
      this.stop();
      return;
    }
    this.cancelTimer();
    this.send(true);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.send(false);
    }, TYPING_IDLE_MS);
  }

  /** The text was sent or blanked: "not typing" now. */
  stop(): void {
    this.cancelTimer();
    this.send(false);
  }

  /** The view goes away; sends nothing. */
  dispose(): void {
    this.cancelTimer();
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
