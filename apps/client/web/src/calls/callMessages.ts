// The peer messages of calls and their field checks: call set-up and screen sharing on the
// peer session (one "call" rate budget), and the bot voice connection's signals, which the
// envelope hands over before the version and rate steps.

import { peerRoute, type FeatureContext } from '../network/networkFeature';
import {
  accept,
  refuse,
  silently,
  type Checked,
  type Fields,
  type PeerMessageRoutes,
} from '../network/peerMessageRoute';
import type { SessionAddress } from '../network/sessionAddress';
import type { CallMediaType } from './callState';

/** Longest voice description taken, in characters (a voice-only SDP is a few KB). */
export const MAX_VOICE_SDP_CHARS = 65_536;
/** Longest voice candidate or media ID taken. */
export const MAX_VOICE_CANDIDATE_CHARS = 2_048;
export const MAX_VOICE_MID_CHARS = 64;

export type CallPeerMessage =
  | { type: 'call-offer'; mediaType: CallMediaType }
  | { type: 'call-answer'; accepted: boolean }
  | { type: 'call-end' }
  | { type: 'screen-share'; sharing: boolean };

export type VoicePeerMessage =
  | { type: 'voice-sdp'; sdpType: 'offer' | 'answer'; sdp: string }
  | { type: 'voice-ice'; candidate: string; mid: string | null };

/** What the routes hand their messages to: the call controller. */
export interface CallSignalHandler {
  handleCallSignal(context: FeatureContext, message: CallPeerMessage, origin: SessionAddress): void;
  handleVoiceSignal(message: VoicePeerMessage, origin: SessionAddress): void;
}

const invalid = (type: string, from: string) =>
  refuse(`rejected invalid ${type} from`, from.slice(0, 8));

export function checkCallOffer(fields: Fields, from: string): Checked<CallPeerMessage> {
  const { mediaType } = fields;
  if (mediaType !== 'audio' && mediaType !== 'video') return invalid('call-offer', from);
  return accept({ type: 'call-offer', mediaType });
}

export function checkCallAnswer(fields: Fields, from: string): Checked<CallPeerMessage> {
  if (typeof fields.accepted !== 'boolean') return invalid('call-answer', from);
  return accept({ type: 'call-answer', accepted: fields.accepted });
}

export function checkCallEnd(): Checked<CallPeerMessage> {
  return accept({ type: 'call-end' });
}

export function checkScreenShare(fields: Fields, from: string): Checked<CallPeerMessage> {
  if (typeof fields.sharing !== 'boolean') return invalid('screen-share', from);
  return accept({ type: 'screen-share', sharing: fields.sharing });
}

/** Early types are refused silently (the envelope's rule); the bounds keep them small. */
export function checkVoiceSdp(fields: Fields): Checked<VoicePeerMessage> {
  const { sdp, sdpType } = fields;
  if (sdpType !== 'offer' && sdpType !== 'answer') return silently();
  if (typeof sdp !== 'string' || sdp.length > MAX_VOICE_SDP_CHARS) return silently();
  return accept({ type: 'voice-sdp', sdpType, sdp });
}

export function checkVoiceIce(fields: Fields): Checked<VoicePeerMessage> {
  const { candidate, mid } = fields;
  if (typeof candidate !== 'string' || candidate.length > MAX_VOICE_CANDIDATE_CHARS) {
    return silently();
  }
  const takenMid = typeof mid === 'string' && mid.length <= MAX_VOICE_MID_CHARS ? mid : null;
  return accept({ type: 'voice-ice', candidate, mid: takenMid });
}

export function callRoutes(calls: CallSignalHandler): PeerMessageRoutes<FeatureContext> {
  const call = (check: (fields: Fields, from: string) => Checked<CallPeerMessage>) =>
    peerRoute<CallPeerMessage>({
      check,
      rateKey: 'call',
      handle: (context, _from, message, origin) => calls.handleCallSignal(context, message, origin),
    });
  const voice = (check: (fields: Fields) => Checked<VoicePeerMessage>) =>
    peerRoute<VoicePeerMessage>({
      check,
      early: true,
      handle: (_context, _from, message, origin) => calls.handleVoiceSignal(message, origin),
    });
  return {
    'call-offer': call(checkCallOffer),
    'call-answer': call(checkCallAnswer),
    'call-end': call(checkCallEnd),
    'screen-share': call(checkScreenShare),
    'voice-sdp': voice(checkVoiceSdp),
    'voice-ice': voice(checkVoiceIce),
  };
}
