// A call controller whose snapshot the test sets and whose operations only record calls.

import { vi } from 'vitest';
import type { CallController, CallSnapshot, RingEvent } from '../calls/callState';
import { ChangeEmitter, type StoreListener } from '../lib/store';

export class FakeCallController implements CallController {
  private snapshot: CallSnapshot = { activeCall: null, callError: null, opening: null };
  private readonly emitter = new ChangeEmitter();
  private readonly ringListeners = new Set<(event: RingEvent) => void>();
  readonly startCall = vi.fn<CallController['startCall']>(async () => {});
  readonly answerCall = vi.fn<CallController['answerCall']>(async () => {});
  readonly declineCall = vi.fn<CallController['declineCall']>();
  readonly endCall = vi.fn<CallController['endCall']>();
  readonly toggleMute = vi.fn<CallController['toggleMute']>();
  readonly toggleVideo = vi.fn<CallController['toggleVideo']>(async () => {});
  readonly toggleScreenShare = vi.fn<CallController['toggleScreenShare']>(async () => {});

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

  /** Replaces the snapshot and tells the subscribers. */
  set(patch: Partial<CallSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...patch };
    this.emitter.emit({ source: 'local' });
  }

  ring(event: RingEvent): void {
    for (const listener of this.ringListeners) listener(event);
  }
}
