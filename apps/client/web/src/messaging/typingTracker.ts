// Who is typing to this side: each "typing" true holds a peer for 3 s unless renewed.

import { ChangeEmitter, type ReadableStore, type StoreListener } from '../lib/store';

export const TYPING_TIMEOUT_MS = 3000;

export class TypingTracker implements ReadableStore<ReadonlySet<string>> {
  private typing: ReadonlySet<string> = new Set();
  private readonly timers = new Map<string, ReturnType<typeof setTimeout>>();
  private readonly emitter = new ChangeEmitter();

  readonly subscribe = (listener: StoreListener): (() => void) => this.emitter.subscribe(listener);

  readonly getSnapshot = (): ReadonlySet<string> => this.typing;

  handleTyping(peerId: string, isTyping: boolean): void {
    this.cancel(peerId);
    if (isTyping) {
      this.timers.set(
        peerId,
        setTimeout(() => {
          this.timers.delete(peerId);
          this.set(peerId, false);
        }, TYPING_TIMEOUT_MS),
      );
    }
    this.set(peerId, isTyping);
  }

  clearPeer(peerId: string): void {
    this.cancel(peerId);
    if (this.typing.has(peerId)) this.set(peerId, false);
  }

  getTypingPeers(): Set<string> {
    return new Set(this.typing);
  }

  /** Cancels every timer and forgets everyone, telling no one. */
  destroy(): void {
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
    this.typing = new Set();
  }

  private cancel(peerId: string): void {
    const timer = this.timers.get(peerId);
    if (timer !== undefined) clearTimeout(timer);
    this.timers.delete(peerId);
  }

  private set(peerId: string, isTyping: boolean): void {
    const next = new Set(this.typing);
    if (isTyping) next.add(peerId);
    else next.delete(peerId);
    this.typing = next;
    this.emitter.emit({ source: 'peer' });
  }
}
