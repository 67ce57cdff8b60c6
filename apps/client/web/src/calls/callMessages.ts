// The peer messages of calls: call set-up and screen sharing on the peer session, and the
// voice connection's signals, which go to the call bridge before the version and rate steps.

import { peerRoute, type FeatureContext } from '../network/networkFeature';
import { unchecked, type Fields, type PeerMessageRoutes } from '../network/peerMessageRoute';

type CallType = 'call-offer' | 'call-answer' | 'call-end' | 'screen-share';
export type CallPeerMessage = { [T in CallType]: { type: T } & Fields }[CallType];
type VoiceType = 'voice-sdp' | 'voice-ice';
export type VoicePeerMessage = { [T in VoiceType]: { type: T } & Fields }[VoiceType];

/** The four call types share one rate budget. */
const call = () => peerRoute({ check: unchecked<CallPeerMessage>(), rateKey: 'call' });
const voice = () => peerRoute({ check: unchecked<VoicePeerMessage>(), early: true });

export const CALL_ROUTES: PeerMessageRoutes<FeatureContext> = {
  'call-offer': call(),
  'call-answer': call(),
  'call-end': call(),
  'screen-share': call(),
  'voice-sdp': voice(),
  'voice-ice': voice(),
};
