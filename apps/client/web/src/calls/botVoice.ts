// A bot takes its calls on a voice connection of its own beside the session: made by this
// side once the bot accepts, offered and answered over the data channel ("voice-sdp",
// "voice-ice"), carrying the call's microphone only.

import { createLogger } from '../lib/logger';
import type { VoiceConnection, VoiceConnectionFactory } from '../network/voiceConnection';
import type { VoicePeerMessage } from './callMessages';

const log = createLogger('webrtc');

/** The discovery server's ICE servers, else the fallback STUN server when one is set. */
export function voiceIceServers(
  given: readonly RTCIceServer[],
  fallbackStun: string,
): readonly RTCIceServer[] {
  if (given.length > 0) return given;
  return fallbackStun ? [{ urls: fallbackStun }] : [];
}

/** What the voice connection needs of its call. */
export interface BotVoiceCall {
  readonly peerId: string;
  readonly iceServers: readonly RTCIceServer[];
  /** False once the call has ended: nothing more is sent or taken for it. */
  isCurrent(): boolean;
  send(message: VoicePeerMessage): void;
  takeRemoteTrack(track: MediaStreamTrack): void;
  /** The call's stream, opening the microphone (and keeping it as the call's) when none. */
  localStream(): Promise<MediaStream | null>;
  /** Hands the connection to the call, which closes it at clean-up. */
  own(voice: VoiceConnection): void;
}

export async function startBotVoice(
  create: VoiceConnectionFactory,
  call: BotVoiceCall,
): Promise<void> {
  const peer8 = call.peerId.slice(0, 8);
  const voice = create(call.iceServers, {
    onCandidate: (candidate, mid) => {
      if (call.isCurrent()) call.send({ type: 'voice-ice', candidate, mid: mid ?? '' });
    },
    onTrack: (track) => {
      if (call.isCurrent()) call.takeRemoteTrack(track);
    },
    onIceState: (state) => {
      if (state === 'failed' || state === 'closed') {
        log.warn(`bot voice PC ICE ${state} for ${peer8}...`);
      }
    },
  });
  call.own(voice);
  const stream = await call.localStream();
  if (stream === null || !call.isCurrent()) return;
  for (const track of stream.getAudioTracks()) voice.addTrack(track, stream);
  const sdp = await voice.createOffer();
  if (!call.isCurrent()) return;
  call.send({ type: 'voice-sdp', sdp, sdpType: 'offer' });
  log.info(`bot voice PC created for ${peer8}...`);
}
