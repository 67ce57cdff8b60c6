// The call as the controller holds it: the view's copy beside everything the views never
// see (senders, tracks swapped out, the bot voice connection, the deadline running).

import type { SessionAddress } from '../network/sessionAddress';
import type { VoiceConnection } from '../network/voiceConnection';
import { ringingCall, type ActiveCall, type CallDirection, type CallMediaType } from './callState';
import type { RemoteMedia } from './remoteMedia';

/** The call as the controller holds it, beside the view's copy. */
export interface CurrentCall {
  readonly token: number;
  readonly address: SessionAddress;
  view: ActiveCall;
  /** Senders this call added to the session's connection; stopped at clean-up. */
  readonly senders: RTCRtpSender[];
  /** The one sender carrying camera or screen. */
  videoSender: RTCRtpSender | null;
  /** The camera track the screen took the place of, put back when sharing stops. */
  cameraTrack: MediaStreamTrack | null;
  screenTrack: MediaStreamTrack | null;
  remote: RemoteMedia | null;
  /**
   * Tracks of the call's session that arrived while it rang (an ICE restart offer carries
   * the caller's media before the answer); they join the call's stream once it is active.
   */
  readonly earlyTracks: MediaStreamTrack[];
  voice: VoiceConnection | null;
  /** The ringing deadline while ringing, the connect deadline while active without media. */
  timer: ReturnType<typeof setTimeout> | null;
}

export function newCall(
  token: number,
  address: SessionAddress,
  mediaType: CallMediaType,
  direction: CallDirection,
): CurrentCall {
  return {
    token,
    address,
    view: ringingCall(address.peerId, mediaType, direction),
    senders: [],
    videoSender: null,
    cameraTrack: null,
    screenTrack: null,
    remote: null,
    earlyTracks: [],
    voice: null,
    timer: null,
  };
}

export function sameAddress(a: SessionAddress, b: SessionAddress): boolean {
  return a.peerId === b.peerId && a.deviceId === b.deviceId;
}
