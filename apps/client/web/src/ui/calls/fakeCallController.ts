// A call controller for view tests: a snapshot the test sets and recording actions.

import { vi } from 'vitest';
import type { ActiveCall, CallController, CallSnapshot, RingEvent } from '../../calls/callState';
import { ChangeEmitter } from '../../lib/store';

export function fakeCall(over: Partial<ActiveCall> = {}): ActiveCall {
  return {
    peerId: 'b'.repeat(64),
    state: 'ringing',
    mediaType: 'audio',
    direction: 'outgoing',
    localStream: null,
    remoteStream: null,
    startedAt: null,
    isMuted: false,
    isVideoOff: false,
    isScreenSharing: false,
    remoteIsScreenSharing: false,
    ...over,
  };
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
