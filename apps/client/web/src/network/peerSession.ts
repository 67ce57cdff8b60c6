import { createLogger } from '../lib/logger';
import type { SignalPayload } from './discoveryFrames';

const log = createLogger('webrtc');

/** How long a new or restarted connection may take to open its data channel. */
export const ICE_TIMEOUT_MS = 30_000;
/** ICE restarts allowed after the connection failed, counted since it last connected. */
export const MAX_ICE_RESTARTS = 2;
/** The label of the one data channel that carries peer messages. */
export const DATA_CHANNEL_LABEL = 'data';

export type SignalSender = (payload: SignalPayload) => void;

export type CloseReason = 'ice-failed' | 'ice-timeout' | 'data-channel-error';

export interface PeerSessionHandlers {
  /** The data channel opened. A failure here is logged, never raised. */
  onOpen(): void | Promise<void>;
  /** The channel closed, or the session was closed with a reason. */
  onClose(reason?: CloseReason): void;
  /** One message received on the channel, as the channel delivered it. */
  onMessage(data: unknown): void;
  /** A remote media track (calls). */
  onTrack?(event: RTCTrackEvent): void;
}

export type PeerConnectionFactory = (configuration: RTCConfiguration) => RTCPeerConnection;

export interface PeerSessionOptions {
  /** The ICE servers handed out by the discovery server; none are given when empty. */
  iceServers?: readonly RTCIceServer[];
  createPeerConnection?: PeerConnectionFactory;
}

/**
 * The session ID of an SDP's origin line ("o=- <id> <version> ..."): one per connection, kept
 * through every renegotiation and ICE restart of it.
 */
export function sdpSessionId(sdp: string): string | null {
  return /^o=\S+ (\S+) /m.exec(sdp)?.[1] ?? null;
}

const defaultPeerConnection: PeerConnectionFactory = (configuration) =>
  new RTCPeerConnection(configuration);

/**
 * One WebRTC connection to one peer and the data channel that carries peer messages. Only
 * this module and the other files of `network/` touch `RTCPeerConnection`.
 *
 * Signals are applied by calling the connection in arrival order, never by awaiting one before
 * starting the next: the connection chains its own operations, and a promise of a connection
 * that closes meanwhile may never settle.
 */
export class PeerSession {
  readonly pc: RTCPeerConnection;
  dataChannel: RTCDataChannel | null = null;
  iceRestartCount = 0;
  closeReason: CloseReason | undefined;
  private iceTimer: ReturnType<typeof setTimeout> | null = null;
  private closed = false;
  /** This side made the connection's first offer (the peer answered it). */
  private offering = false;
  /** An offer of this side is being made: the connection's state does not show it yet. */
  private makingOffer = false;
  /** Offers of the peer taken so far, and those still being applied. */
  private remoteOffers = 0;
  private applyingOffers = 0;
  private readonly peer8: string;

  constructor(
    readonly remotePeerId: string,
    private readonly sendSignal: SignalSender,
    private readonly handlers: PeerSessionHandlers,
    options: PeerSessionOptions = {},
  ) {
    this.peer8 = remotePeerId.slice(0, 8);
    const iceServers = options.iceServers ?? [];
    const configuration: RTCConfiguration =
      iceServers.length > 0 ? { iceServers: [...iceServers] } : {};
    this.pc = (options.createPeerConnection ?? defaultPeerConnection)(configuration);
    this.wireConnection();
  }

  /** Opens the data channel (when this side has none yet) and sends an offer. */
  async createOffer(): Promise<void> {
    this.offering = true;
    const channel = this.dataChannel;
    if (!channel || channel.readyState === 'closing' || channel.readyState === 'closed') {
      this.attachChannel(this.pc.createDataChannel(DATA_CHANNEL_LABEL, { ordered: true }));
    }
    const offer = await this.makeOffer();
    if (offer === null) return;
    this.sendSignal({ type: 'offer', sdp: offer.sdp ?? '' });
    this.startIceTimer();
  }

  /** Applies a signal from the peer. Failures reach the caller. */
  async handleSignal(payload: SignalPayload): Promise<void> {
    switch (payload.type) {
      case 'offer': {
        // Both sides restart ICE when the path breaks, so their restart offers cross. The side
        // that made the first offer keeps its own and drops the peer's; the other side's
        // connection rolls its own offer back and answers. Were both to answer, each would
        // hold the other's abandoned offer and ICE could never agree.
        const crossed = this.makingOffer || this.pc.signalingState !== 'stable';
        if (this.offering && crossed) {
          log.debug(`dropped an offer from ${this.peer8}... that crossed our own`);
          return;
        }
        this.remoteOffers += 1;
        this.applyingOffers += 1;
        try {
          await this.pc.setRemoteDescription({ type: 'offer', sdp: payload.sdp });
          if (this.closed) return;
          const answer = await this.pc.createAnswer();
          if (this.closed) return;
          await this.pc.setLocalDescription(answer);
          if (this.closed) return;
          this.sendSignal({ type: 'answer', sdp: answer.sdp ?? '' });
          this.startIceTimer();
        } finally {
          this.applyingOffers -= 1;
        }
        return;
      }
      case 'answer':
        await this.pc.setRemoteDescription({ type: 'answer', sdp: payload.sdp });
        return;
      case 'ice-candidate':
        await this.pc.addIceCandidate({
          candidate: payload.candidate,
          sdpMid: payload.sdpMid,
          sdpMLineIndex: payload.sdpMLineIndex,
        });
        return;
    }
  }

  /**
   * Sends a text when the channel is open; answers whether the channel took it. A closed
   * channel or a throwing send (a full queue, say) only warns and answers false.
   */
  send(text: string): boolean {
    const channel = this.dataChannel;
    if (channel?.readyState !== 'open') {
      log.warn(
        `send failed to ${this.peer8}... — data channel state: ${channel?.readyState ?? 'null'}`,
      );
      return false;
    }
    try {
      channel.send(text);
      return true;
    } catch (error) {
      log.warn(`send threw for ${this.peer8}...:`, error);
      return false;
    }
  }

  isOpen(): boolean {
    return this.dataChannel?.readyState === 'open';
  }

  /**
   * Whether an offer comes from another connection of the peer than the one this session is
   * joined to: the peer gave its connection up and started a new one, which this connection
   * can never join (its channel, its DTLS and SCTP state belong to the old one).
   */
  isOfferFromNewConnection(sdp: string): boolean {
    const current = this.pc.remoteDescription?.sdp;
    if (!current) return false;
    const known = sdpSessionId(current);
    const offered = sdpSessionId(sdp);
    return known !== null && offered !== null && known !== offered;
  }

  isAlive(): boolean {
    const state = this.pc.connectionState;
    return state !== 'closed' && state !== 'failed';
  }

  /** Bytes queued on the channel and not yet sent. */
  get bufferedAmount(): number {
    return this.dataChannel?.bufferedAmount ?? 0;
  }

  /**
   * For bulk senders: resolves at once while at most `high` bytes are queued, otherwise once
   * the queue has drained to `low` (or the channel has gone).
   */
  waitForBufferedAmountLow(high: number, low: number): Promise<void> {
    const channel = this.dataChannel;
    if (!channel || channel.readyState !== 'open' || channel.bufferedAmount <= high) {
      return Promise.resolve();
    }
    channel.bufferedAmountLowThreshold = low;
    return new Promise((resolve) => {
      const done = () => {
        channel.removeEventListener('bufferedamountlow', done);
        channel.removeEventListener('close', done);
        resolve();
      };
      channel.addEventListener('bufferedamountlow', done);
      channel.addEventListener('close', done);
    });
  }

  addTrack(track: MediaStreamTrack, ...streams: MediaStream[]): RTCRtpSender {
    return this.pc.addTrack(track, ...streams);
  }

  removeTrack(sender: RTCRtpSender): void {
    this.pc.removeTrack(sender);
  }

  /** A new offer on the same connection, after media tracks changed; no ICE deadline. */
  async renegotiate(): Promise<void> {
    const offer = await this.makeOffer();
    if (offer === null) return;
    this.sendSignal({ type: 'offer', sdp: offer.sdp ?? '' });
  }

  /** Tears the session down without telling its owner. */
  close(): void {
    this.clearIceTimer();
    if (this.closed) return;
    this.closed = true;
    const channel = this.dataChannel;
    if (channel) {
      channel.onopen = null;
      channel.onclose = null;
      channel.onerror = null;
      channel.onmessage = null;
      channel.close();
    }
    const pc = this.pc;
    pc.onicecandidate = null;
    pc.ontrack = null;
    pc.ondatachannel = null;
    pc.oniceconnectionstatechange = null;
    pc.onnegotiationneeded = null;
    pc.close();
  }

  /** Records why, tears the session down and tells its owner. */
  closeWithReason(reason: CloseReason): void {
    if (this.closed) return;
    this.closeReason = reason;
    this.close();
    this.handlers.onClose(reason);
  }

  private wireConnection(): void {
    const pc = this.pc;
    pc.onicecandidate = (event) => {
      const candidate = event.candidate;
      // A null candidate, or one with empty text, marks the end of gathering.
      if (!candidate || !candidate.candidate) return;
      this.sendSignal({
        type: 'ice-candidate',
        candidate: candidate.candidate,
        sdpMid: candidate.sdpMid ?? null,
        sdpMLineIndex: candidate.sdpMLineIndex ?? null,
      });
    };
    pc.oniceconnectionstatechange = () => {
      switch (pc.iceConnectionState) {
        case 'connected':
        case 'completed':
          this.clearIceTimer();
          this.iceRestartCount = 0;
          this.closeReason = undefined;
          return;
        case 'disconnected':
          void this.restartIce();
          return;
        case 'failed':
          if (this.iceRestartCount < MAX_ICE_RESTARTS) {
            void this.restartIce();
          } else {
            log.warn(`ICE restart exhausted for ${this.peer8}... — closing`);
            this.closeWithReason('ice-failed');
          }
          return;
        default:
          return;
      }
    };
    pc.ondatachannel = (event) => this.attachChannel(event.channel);
    pc.ontrack = (event) => this.handlers.onTrack?.(event);
  }

  private attachChannel(channel: RTCDataChannel): void {
    const previous = this.dataChannel;
    if (previous && previous !== channel) {
      previous.onopen = null;
      previous.onclose = null;
      previous.onerror = null;
      previous.onmessage = null;
    }
    this.dataChannel = channel;
    channel.onopen = () => {
      this.clearIceTimer();
      void (async () => this.handlers.onOpen())().catch((error: unknown) => {
        log.error('onOpen error:', error);
      });
    };
    channel.onclose = () => this.handlers.onClose(this.closeReason);
    channel.onerror = (event) => {
      log.warn(`data channel error for ${this.peer8}...:`, event);
      this.closeReason ??= 'data-channel-error';
    };
    channel.onmessage = (event: MessageEvent) => this.handlers.onMessage(event.data);
  }

  /** Makes an offer and sets it as the local description; null when closed meanwhile. */
  private async makeOffer(options?: RTCOfferOptions): Promise<RTCSessionDescriptionInit | null> {
    this.makingOffer = true;
    try {
      const offer = await this.pc.createOffer(options);
      if (this.closed) return null;
      await this.pc.setLocalDescription(offer);
      return this.closed ? null : offer;
    } finally {
      this.makingOffer = false;
    }
  }

  private async restartIce(): Promise<void> {
    this.iceRestartCount += 1;
    log.info(
      `ICE restart attempt ${this.iceRestartCount}/${MAX_ICE_RESTARTS} for ${this.peer8}...`,
    );
    const offersBefore = this.remoteOffers;
    try {
      const offer = await this.makeOffer({ iceRestart: true });
      if (offer === null) return;
      this.sendSignal({ type: 'offer', sdp: offer.sdp ?? '' });
      this.startIceTimer();
    } catch (error) {
      // The peer's own restart offer came first and put the connection out of the state an
      // offer needs: answering it restarts ICE all the same.
      if (this.applyingOffers > 0 || this.remoteOffers !== offersBefore) {
        log.debug(`ICE restart for ${this.peer8}... left to the peer's offer`);
        return;
      }
      log.warn(`ICE restart failed for ${this.peer8}...:`, error);
      this.closeWithReason('ice-failed');
    }
  }

  private startIceTimer(): void {
    this.clearIceTimer();
    this.iceTimer = setTimeout(() => {
      this.iceTimer = null;
      if (this.isOpen()) return;
      log.warn(`ICE timeout for ${this.peer8}... — closing`);
      this.closeWithReason('ice-timeout');
    }, ICE_TIMEOUT_MS);
  }

  private clearIceTimer(): void {
    if (this.iceTimer !== null) clearTimeout(this.iceTimer);
    this.iceTimer = null;
  }
}

/** What the registry and the service use of a session; tests put a fake in its place. */
export type PeerSessionLike = Pick<
  PeerSession,
  | 'remotePeerId'
  | 'createOffer'
  | 'handleSignal'
  | 'send'
  | 'isOpen'
  | 'isAlive'
  | 'isOfferFromNewConnection'
  | 'close'
  | 'closeWithReason'
>;
