// A call controller for view tests: a snapshot the test sets and recording actions.

import { vi } from 'vitest';
import {
  ringingCall,
  type ActiveCall,
  type CallController,
  type CallSnapshot,
  type RingEvent,
} from '../../calls/callState';
import { ChangeEmitter } from '../../lib/store';

export function fakeCall(over: Partial<ActiveCall> = {}): ActiveCall {
  return { ...ringingCall('b'.repeat(64), 'audio', 'outgoing'), ...over };
}

export function fakeCallController(initial: Partial<CallSnapshot> = {}) {
  const changes = new ChangeEmitter();
  const ring = new Set<(event: RingEvent) => void>();
  let snapshot: CallSnapshot = { activeCall: null, callError: null, opening: null, ...initial };
  const calls = {
    subscribe: (listener: Parameters<CallController['subscribe']>[0]) =>
      changes.subscribe(listener),
    getSnapshot: () => snapshot,
    startCall: vi.fn<CallController['startCall']>(() => Promise.resolve()),
    answerCall: vi.fn<CallController['answerCall']>(() => Promise.resolve()),
    declineCall: vi.fn<CallController['declineCall']>(),
    endCall: vi.fn<CallController['endCall']>(),
    toggleMute: vi.fn<CallController['toggleMute']>(),
    toggleVideo: vi.fn<CallController['toggleVideo']>(() => Promise.resolve()),
    toggleScreenShare: vi.fn<CallController['toggleScreenShare']>(() => Promise.resolve()),
    onRing: (listener: (event: RingEvent) => void) => {
      ring.add(listener);
      return () => ring.delete(listener);
    },
  } satisfies CallController;
  const set = (patch: Partial<CallSnapshot>) => {
    snapshot = { ...snapshot, ...patch };
    changes.emit({ source: 'local' });
  };
  return { calls, set };
}
