// What a call looks like from outside the call controller: the one current call, the error
// line, the operations the views call and the ring signal for sounds. The controller keeps
// this snapshot for the views and a reference of its own that handlers read synchronously.

import type { ReadableStore } from '../lib/store';

export type CallMediaType = 'audio' | 'video';
export type CallDirection = 'outgoing' | 'incoming';

export interface ActiveCall {
  readonly peerId: string;
  readonly state: 'ringing' | 'active';
  /** As offered; becomes "video" when the camera is turned on later. */
  readonly mediaType: CallMediaType;
  readonly direction: CallDirection;
  readonly localStream: MediaStream | null;
  /** Every track the peer sends in this call, audio and video together. */
  readonly remoteStream: MediaStream | null;
  /**
   * Set when the first remote media arrives after the call became active; while the call is
   * active and this is null the status reads "Connecting...".
   */
  readonly startedAt: number | null;
  readonly isMuted: boolean;
  readonly isVideoOff: boolean;
  readonly isScreenSharing: boolean;
  readonly remoteIsScreenSharing: boolean;
}

/** A call as it starts ringing: no streams yet, no time counted, every flag off. */
export function ringingCall(
  peerId: string,
  mediaType: CallMediaType,
  direction: CallDirection,
): ActiveCall {
  return {
    peerId,
    state: 'ringing',
    mediaType,
    direction,
    localStream: null,
    remoteStream: null,
    startedAt: null,
    isMuted: false,
    isVideoOff: false,
    isScreenSharing: false,
    remoteIsScreenSharing: false,
  };
}

/** A device step in progress; its button shows "..." meanwhile. */
export type CallOpening = 'call' | 'answer' | 'camera' | 'screen';

export interface CallSnapshot {
  readonly activeCall: ActiveCall | null;
  /** Shown above the messages; cleared 5 s after it was set. */
  readonly callError: string | null;
  readonly opening: CallOpening | null;
}

export interface CallActions {
  startCall(peerId: string, mediaType: CallMediaType): Promise<void>;
  answerCall(): Promise<void>;
  declineCall(): void;
  endCall(): void;
  toggleMute(): void;
  toggleVideo(): Promise<void>;
  toggleScreenShare(): Promise<void>;
}

/** Ringing started or ended, for the sounds. */
export interface RingEvent {
  readonly ringing: boolean;
  readonly peerId: string;
  readonly mediaType: CallMediaType;
  readonly direction: CallDirection;
}

export interface CallController extends ReadableStore<CallSnapshot>, CallActions {
  onRing(listener: (event: RingEvent) => void): () => void;
}
