import { createLogger } from '../lib/logger';
import type { SignalPayload } from './discoveryFrames';

const log = createLogger('webrtc');

/** How long a new or restarted connection may take to open its data channel. */
export const ICE_TIMEOUT_MS = 30_000;
/** ICE restarts allowed after the connection failed, counted since it last connected. */
export const MAX_ICE_RESTARTS = 2;
/** The label of the one data channel that carries peer messages. */
export const DATA_CHANNEL_LABEL = 'data';
/**
 * How long a renegotiation waits for the answer to the offer before it makes the next one:
 * a peer that never answers must not hold media changes back for good.
 */
export const ANSWER_WAIT_MS = 10_000;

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
  /**
   * Whether this side yields when both sides' offers cross: it drops its own and answers the
   * peer's. Exactly one side of a pair must be polite; the service makes it the one with the
   * lower peer ID, the side that never makes the first offer.
   */
  polite?: boolean;
}

/**
 * The session ID of an SDP's origin line ("o=- <id> <version> ..."): one per connection, kept
 * through every renegotiation and ICE restart of it.
 */
export function sdpSessionId(sdp: string): string | null {
  return /^o=\S+ (\S+) /m.exec(sdp)?.[1] ?? null;
}

/**
 * The ICE username fragment of a description ("a=ice-ufrag:") or of a candidate ("ufrag"):
 * one per ICE generation, new with every ICE restart.
 */
export function iceUfrag(text: string): string | null {
  return /(?:^a=ice-ufrag:|\sufrag )(\S+)/m.exec(text)?.[1] ?? null;
}

/** The certificate fingerprint a description announces ("a=fingerprint:"), as written there. */
export function dtlsFingerprint(sdp: string | undefined): string | null {
  if (!sdp) return null;
  return /^a=fingerprint:([^\r\n]+)/m.exec(sdp)?.[1]?.trim() ?? null;
}

/** The DTLS certificate fingerprints of the two ends of a connection. */
export interface DtlsFingerprints {
  readonly local: string;
  readonly remote: string;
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
  private readonly polite: boolean;
  /** An offer of this side is being made: the connection's state does not show it yet. */
  private makingOffer = false;
  /** Offers of the peer taken so far, and those still being applied. */
  private remoteOffers = 0;
  private applyingOffers = 0;
  /**
   * The ICE generation of the last description the peer sent that this side took (null
   * inside when it names none); a candidate of any other generation belongs to an attempt
   * given up since, and one before any description to no attempt at all.
   */
  private remoteGeneration: { ufrag: string | null } | null = null;
  private readonly peer8: string;
  /** The renegotiation running now (one offer in flight), and whether another was asked. */
  private renegotiation: Promise<void> | null = null;
  private renegotiateAgain = false;
  /** Called once the offer in flight is answered or rolled back (or the session closes). */
  private settleWaiters: (() => void)[] = [];
  /** Emptied transceivers that were never negotiated, kept for the next call's tracks. */
  private readonly spareTransceivers = new Set<RTCRtpTransceiver>();
  /** Characters of the last offer this side sent: media sections must not grow it for good. */
  lastOfferChars = 0;
  /** The peer's signals still being applied, in arrival order. */
  private signalChain: Promise<void> = Promise.resolve();

  constructor(
    readonly remotePeerId: string,
    private readonly sendSignal: SignalSender,
    private readonly handlers: PeerSessionHandlers,
    options: PeerSessionOptions = {},
  ) {
    this.peer8 = remotePeerId.slice(0, 8);
    this.polite = options.polite ?? true;
    const iceServers = options.iceServers ?? [];
    const configuration: RTCConfiguration =
      iceServers.length > 0 ? { iceServers: [...iceServers] } : {};
    this.pc = (options.createPeerConnection ?? defaultPeerConnection)(configuration);
    this.wireConnection();
  }

  /** Opens the data channel (when this side has none yet) and sends an offer. */
  async createOffer(): Promise<void> {
    const channel = this.dataChannel;
    if (!channel || channel.readyState === 'closing' || channel.readyState === 'closed') {
      this.attachChannel(this.pc.createDataChannel(DATA_CHANNEL_LABEL, { ordered: true }));
    }
    const offer = await this.makeOffer();
    if (offer === null) return;
    this.sendSignal({ type: 'offer', sdp: offer.sdp ?? '' });
    this.startIceTimer();
  }

  /**
   * Applies a signal from the peer. Signals that belong to no attempt of this connection (an
   * answer to an offer already answered or rolled back, a candidate of an ICE generation
   * given up) are dropped: applying them can only fail or, worse, succeed. Failures reach the
   * caller.
   *
   * Signals are applied one after another, in arrival order: an offer the peer sends right
   * after its answer must find that answer applied, or it would look like a crossing offer
   * and the impolite side would drop it, leaving the peer's offer unanswered.
   */
  handleSignal(payload: SignalPayload): Promise<void> {
    const applied = this.signalChain.then(() => this.applySignal(payload));
    this.signalChain = applied.catch(() => {});
    return applied;
  }

  private async applySignal(payload: SignalPayload): Promise<void> {
    switch (payload.type) {
      case 'offer': {
        // Both sides restart ICE when the path breaks, so their offers cross. The impolite
        // side keeps its own and drops the peer's; the polite side's connection rolls its own
        // back and answers. Were both to answer, each would hold the other's abandoned offer
        // and ICE could never agree.
        const crossed = this.makingOffer || this.pc.signalingState !== 'stable';
        if (!this.polite && crossed) {
          log.debug(`dropped an offer from ${this.peer8}... that crossed our own`);
          return;
        }
        this.remoteOffers += 1;
        this.applyingOffers += 1;
        this.remoteGeneration = { ufrag: iceUfrag(payload.sdp) };
        try {
          if (crossed && this.pc.signalingState === 'have-local-offer') {
            // Our own offer goes back explicitly (older engines do no implicit rollback); a
            // media change it carried is offered again once the peer's offer is answered.
            await this.pc.setLocalDescription({ type: 'rollback' });
            if (this.renegotiation !== null) this.renegotiateAgain = true;
            this.settleOffer();
            if (this.closed) return;
          }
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
          this.settleOffer();
        }
        return;
      }
      case 'answer':
        // An offer of ours is sent only once set, so the state shows every offer answerable.
        if (this.pc.signalingState !== 'have-local-offer') {
          log.debug(`dropped an answer from ${this.peer8}... that no offer of ours waits for`);
          return;
        }
        this.remoteGeneration = { ufrag: iceUfrag(payload.sdp) };
        try {
          await this.pc.setRemoteDescription({ type: 'answer', sdp: payload.sdp });
        } finally {
          this.settleOffer();
        }
        return;
      case 'ice-candidate': {
        const generation = this.remoteGeneration;
        const ufrag = iceUfrag(payload.candidate);
        if (
          !generation ||
          (ufrag !== null && generation.ufrag !== null && ufrag !== generation.ufrag)
        ) {
          log.debug(`dropped a candidate from ${this.peer8}... of an attempt given up`);
          return;
        }
        // Called, not queued behind other signals: see the class comment.
        await this.pc.addIceCandidate({
          candidate: payload.candidate,
          sdpMid: payload.sdpMid,
          sdpMLineIndex: payload.sdpMLineIndex,
        });
        return;
      }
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
   * Whether an offer or answer comes from another connection of the peer than the one this
   * session is joined to: the peer gave its connection up and started a new one, which this
   * connection can never join (its channel, its DTLS and SCTP state belong to the old one).
   */
  isFromNewConnection(sdp: string): boolean {
    const current = this.pc.remoteDescription?.sdp;
    if (!current) return false;
    const known = sdpSessionId(current);
    const received = sdpSessionId(sdp);
    return known !== null && received !== null && known !== received;
  }

  isAlive(): boolean {
    const state = this.pc.connectionState;
    return state !== 'closed' && state !== 'failed';
  }

  /** The session ID of the peer's connection this one is joined to, once it is known. */
  remoteConnectionId(): string | null {
    const remote = this.pc.remoteDescription?.sdp;
    return remote ? sdpSessionId(remote) : null;
  }

  /**
   * The fingerprints of this side's and the peer's certificates as the two descriptions
   * announce them, once both are set: what binds a message to this very connection.
   */
  dtlsFingerprints(): DtlsFingerprints | null {
    const local = dtlsFingerprint(this.pc.localDescription?.sdp);
    const remote = dtlsFingerprint(this.pc.remoteDescription?.sdp);
    return local !== null && remote !== null ? { local, remote } : null;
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

  /**
   * Adds a call's track; the caller renegotiates when the offer must carry it. A spare
   * transceiver of the same kind (one an earlier call added but never negotiated) takes the
   * track first: the peer's next offer is matched to it, so a new one beside it would never
   * carry media.
   */
  addTrack(track: MediaStreamTrack, ...streams: MediaStream[]): RTCRtpSender {
    for (const transceiver of this.spareTransceivers) {
      if (transceiver.receiver.track.kind !== track.kind) continue;
      this.spareTransceivers.delete(transceiver);
      transceiver.direction = 'sendrecv';
      transceiver.sender.setStreams?.(...streams);
      // Never negotiated, so the track goes on at once; the promise only reports a failure.
      transceiver.sender.replaceTrack(track).catch((error: unknown) => {
        log.warn(`could not put a track on a spare sender for ${this.peer8}...:`, error);
      });
      return transceiver.sender;
    }
    return this.pc.addTrack(track, ...streams);
  }

  removeTrack(sender: RTCRtpSender): void {
    this.pc.removeTrack(sender);
  }

  /** Puts another track (or none) on a sender; needs no renegotiation. */
  async replaceTrack(sender: RTCRtpSender, track: MediaStreamTrack | null): Promise<void> {
    await sender.replaceTrack(track);
  }

  /**
   * Ends a call's senders for good. Their transceivers are stopped, not just emptied: a
   * removed sender keeps its media section in every later offer, while a stopped one gives
   * it up to the next track, so offers stay bounded however many calls a session carries.
   * Errors are swallowed: a closed connection has nothing left to stop. Answers whether a
   * stopped sender had been negotiated, that is whether the peer must hear of it in an offer.
   */
  stopSenders(senders: readonly RTCRtpSender[]): boolean {
    if (senders.length === 0 || this.closed) return false;
    const transceivers = this.pc.getTransceivers?.() ?? [];
    let negotiated = false;
    for (const sender of senders) {
      try {
        const transceiver = transceivers.find((t) => t.sender === sender);
        if (transceiver && transceiver.mid === null) {
          // Never negotiated (a call that ended while ringing): stopped, it would linger and
          // take the peer's next offer of its kind, answered inactive. Emptied and kept, the
          // next call's track goes on it. The peer never heard of it, so no offer is owed:
          // one here would cross the peer's own clean-up after crossing rings.
          transceiver.direction = 'inactive';
          sender.replaceTrack(null).catch(() => {});
          this.spareTransceivers.add(transceiver);
          continue;
        }
        negotiated = true;
        if (transceiver && typeof transceiver.stop === 'function') transceiver.stop();
        else this.pc.removeTrack(sender);
      } catch (error) {
        log.debug(`could not stop a sender for ${this.peer8}...:`, error);
      }
    }
    return negotiated;
  }

  /** Figures of the call media on this connection, for diagnostics. */
  mediaCounts(): MediaCounts {
    const senders = this.pc.getSenders?.() ?? [];
    const transceivers = this.pc.getTransceivers?.() ?? [];
    return {
      senders: senders.length,
      sendersWithTrack: senders.filter((sender) => sender.track !== null).length,
      transceivers: transceivers.length,
      liveTransceivers: transceivers.filter((t) => t.currentDirection !== 'stopped').length,
      offerChars: this.lastOfferChars,
    };
  }

  getStats(): Promise<RTCStatsReport> {
    return this.pc.getStats();
  }

  /**
   * A new offer on the same connection after media changed; no ICE deadline. One offer is in
   * flight at a time: asked again meanwhile, it runs once more after the answer (or after the
   * peer's crossing offer was answered in its place). Settles when no renegotiation is left.
   */
  renegotiate(): Promise<void> {
    if (this.renegotiation !== null) {
      this.renegotiateAgain = true;
      return this.renegotiation;
    }
    const run = this.runRenegotiations().finally(() => {
      this.renegotiation = null;
    });
    this.renegotiation = run;
    return run;
  }

  private async runRenegotiations(): Promise<void> {
    // After an answer wait (answered or given up), the next offer goes at once.
    let waited = false;
    do {
      this.renegotiateAgain = false;
      if (!waited) await this.untilStable();
      waited = false;
      if (this.closed) return;
      const offersBefore = this.remoteOffers;
      let offer: RTCSessionDescriptionInit | null;
      try {
        offer = await this.makeOffer();
      } catch (error) {
        // The peer's offer came first and took the connection out of the state an offer
        // needs: answer it, then offer again.
        if (this.applyingOffers > 0 || this.remoteOffers !== offersBefore) {
          this.renegotiateAgain = true;
          continue;
        }
        throw error;
      }
      if (offer === null) return;
      this.sendSignal({ type: 'offer', sdp: offer.sdp ?? '' });
      await this.untilStable();
      waited = true;
    } while (this.renegotiateAgain && !this.closed);
  }

  /** Resolves once no offer is out and none is being applied, or after `ANSWER_WAIT_MS`. */
  private untilStable(): Promise<void> {
    if (this.closed || this.isStable()) return Promise.resolve();
    return new Promise((resolve) => {
      const timer = setTimeout(done, ANSWER_WAIT_MS);
      const waiter = () => {
        if (this.closed || this.isStable()) done();
        else this.settleWaiters.push(waiter);
      };
      function done() {
        clearTimeout(timer);
        resolve();
      }
      this.settleWaiters.push(waiter);
    });
  }

  private isStable(): boolean {
    return this.pc.signalingState === 'stable' && !this.makingOffer && this.applyingOffers === 0;
  }

  private settleOffer(): void {
    const waiters = this.settleWaiters;
    this.settleWaiters = [];
    for (const waiter of waiters) waiter();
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
    this.settleOffer();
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
      if (this.closed) return null;
      this.lastOfferChars = offer.sdp?.length ?? 0;
      return offer;
    } finally {
      this.makingOffer = false;
      this.settleOffer();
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
      // An open channel alone proves nothing after an ICE restart: its SCTP state outlives
      // the path, so a channel over a path that never came back still reads "open".
      if (this.isOpen() && this.iceConnected()) return;
      log.warn(`ICE timeout for ${this.peer8}... — closing`);
      this.closeWithReason('ice-timeout');
    }, ICE_TIMEOUT_MS);
  }

  private iceConnected(): boolean {
    const state = this.pc.iceConnectionState;
    return state === 'connected' || state === 'completed';
  }

  private clearIceTimer(): void {
    if (this.iceTimer !== null) clearTimeout(this.iceTimer);
    this.iceTimer = null;
  }
}

/** Figures of a session's call media (debug hook). */
export interface MediaCounts {
  readonly senders: number;
  readonly sendersWithTrack: number;
  readonly transceivers: number;
  /** Transceivers neither stopped nor negotiated as stopped. */
  readonly liveTransceivers: number;
  /** Characters of the last offer sent. */
  readonly offerChars: number;
}

/** What calls use of a session: its media tracks and their renegotiation. */
export type SessionMedia = Pick<
  PeerSession,
  'addTrack' | 'replaceTrack' | 'stopSenders' | 'renegotiate' | 'mediaCounts' | 'getStats'
>;

/** The session's media side, when it has one (test fakes of other features need none). */
export function mediaOf(session: PeerSessionLike | undefined): SessionMedia | null {
  const media = session as Partial<SessionMedia> | undefined;
  return media && typeof media.addTrack === 'function' && typeof media.renegotiate === 'function'
    ? (session as unknown as SessionMedia)
    : null;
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
  | 'isFromNewConnection'
  | 'remoteConnectionId'
  | 'dtlsFingerprints'
  | 'waitForBufferedAmountLow'
  | 'close'
  | 'closeWithReason'
>;
