// The call as the views see it: the snapshot with its change counter, the error line that
// clears itself, and the ring signal for sounds.

import { createLogger } from '../lib/logger';
import { ChangeEmitter, type StoreListener } from '../lib/store';
import type { CallOpening, CallSnapshot, RingEvent } from './callState';
import { CALL_ERROR_MS } from './callTiming';

const log = createLogger('webrtc');

const EMPTY: CallSnapshot = { activeCall: null, callError: null, opening: null };

export class CallStateStore {
  private snapshot: CallSnapshot = EMPTY;
  private readonly emitter = new ChangeEmitter();
  private readonly ringListeners = new Set<(event: RingEvent) => void>();
  private errorTimer: ReturnType<typeof setTimeout> | null = null;

  subscribe(listener: StoreListener): () => void {
    return this.emitter.subscribe(listener);
  }

  getSnapshot(): CallSnapshot {
    return this.snapshot;
  }

  onRing(listener: (event: RingEvent) => void): () => void {
    this.ringListeners.add(listener);
    return () => this.ringListeners.delete(listener);
  }

  /** Tells every ring listener; a failing one is logged and the others still hear. */
  ring(event: RingEvent): void {
    for (const listener of [...this.ringListeners]) {
      try {
        listener(event);
      } catch (error) {
        log.error('ring listener failed:', error);
      }
    }
  }

  publish(patch: Partial<CallSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...patch };
    this.emitter.emit({ source: 'local' });
  }

  setOpening(opening: CallOpening | null): void {
    this.publish({ opening });
  }

  /** Shows the error line (or clears it); a shown one clears itself after `CALL_ERROR_MS`. */
  setError(callError: string | null): void {
    this.clearErrorTimer();
    if (callError !== null) {
      this.errorTimer = setTimeout(() => {
        this.errorTimer = null;
        this.publish({ callError: null });
      }, CALL_ERROR_MS);
    }
    this.publish({ callError });
  }

  stop(): void {
    this.clearErrorTimer();
  }

  private clearErrorTimer(): void {
    if (this.errorTimer !== null) clearTimeout(this.errorTimer);
    this.errorTimer = null;
  }
}
