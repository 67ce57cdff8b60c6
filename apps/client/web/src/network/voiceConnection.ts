// A second peer connection beside a peer's session, carrying only a call's voice: bots take
// their calls on one. Its descriptions and candidates travel over the session's data channel
// (the caller sends them), not through the discovery server.

import type { PeerConnectionFactory } from './peerSession';

export interface VoiceConnectionHandlers {
  /** A local candidate to hand to the peer; never the end-of-candidates marker. */
  onCandidate(candidate: string, mid: string | null): void;
  onTrack(track: MediaStreamTrack): void;
  onIceState(state: RTCIceConnectionState): void;
}

const defaultPeerConnection: PeerConnectionFactory = (configuration) =>
  new RTCPeerConnection(configuration);

export class VoiceConnection {
  private readonly pc: RTCPeerConnection;
  private closed = false;

  constructor(
    iceServers: readonly RTCIceServer[],
    handlers: VoiceConnectionHandlers,
    createPeerConnection: PeerConnectionFactory = defaultPeerConnection,
  ) {
    const configuration: RTCConfiguration =
      iceServers.length > 0 ? { iceServers: [...iceServers] } : {};
    const pc = createPeerConnection(configuration);
    this.pc = pc;
    pc.onicecandidate = (event) => {
      const candidate = event.candidate;
      if (!candidate || !candidate.candidate) return;
      handlers.onCandidate(candidate.candidate, candidate.sdpMid ?? null);
    };
    pc.ontrack = (event) => handlers.onTrack(event.track);
    pc.oniceconnectionstatechange = () => handlers.onIceState(pc.iceConnectionState);
  }

  addTrack(track: MediaStreamTrack, stream: MediaStream): void {
    this.pc.addTrack(track, stream);
  }

  /** Makes an offer and sets it locally; answers its SDP. */
  async createOffer(): Promise<string> {
    const offer = await this.pc.createOffer();
    await this.pc.setLocalDescription(offer);
    return offer.sdp ?? '';
  }

  async setAnswer(sdp: string): Promise<void> {
    await this.pc.setRemoteDescription({ type: 'answer', sdp });
  }

  /** Called, not awaited in a queue: a closing connection may never settle it. */
  addCandidate(candidate: string, mid: string | null): Promise<void> {
    return this.pc.addIceCandidate(mid === null ? { candidate } : { candidate, sdpMid: mid });
  }

  getStats(): Promise<RTCStatsReport> {
    return this.pc.getStats();
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    const pc = this.pc;
    pc.onicecandidate = null;
    pc.ontrack = null;
    pc.oniceconnectionstatechange = null;
    pc.close();
  }
}

export type VoiceConnectionFactory = (
  iceServers: readonly RTCIceServer[],
  handlers: VoiceConnectionHandlers,
) => VoiceConnection;
