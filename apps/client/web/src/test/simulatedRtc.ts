// WebRTC between two or more real `PeerSession`s, without WebRTC: peer connections that keep
// the signalling state machine, the operations chain and the failure texts of Chromium's, and
// a shared medium that joins two connections once their descriptions mirror each other and
// candidates have been exchanged. Time passes on the test's fake timers.
//
// What is modelled, because connection set-up depends on it:
// - every operation waits its turn on the connection's chain and takes `opMs`; an operation
//   still queued when the connection closes never settles;
// - a remote offer over a local one rolls the local one back (implicit rollback); an answer
//   or an answer-making step in the wrong state fails as Chromium's does;
// - SDP carries the connection's session ID on its origin line and the ICE ufrag; candidates
//   carry the ufrag of their generation, and one of another generation is refused;
// - two connections whose current descriptions mirror each other connect after `connectMs`;
//   their first connection starts one SCTP association, which opens the offerer's channels and
//   hands the answerer theirs; the association lives as long as both connections;
// - a closed connection aborts its association: the other side's channels close, unless the
//   path is down, in which case they stay "open" and swallow what is sent (a dead channel);
// - with the path down, connected ICE goes "disconnected" and, `failAfterMs` later, "failed";
//   sends are held by the association and arrive once ICE is connected again.

/** One side's description, as the session reads and relays it. */
interface Description {
  type: RTCSdpType;
  sdp: string;
}

function sdpOf(id: number, version: number, ufrag: string): string {
  return [
    'v=0',
    `o=- ${id} ${version} IN IP4 127.0.0.1`,
    's=-',
    'm=application 9 UDP/DTLS/SCTP webrtc-datachannel',
    `a=ice-ufrag:${ufrag}`,
    `a=fingerprint:sha-256 F${id}`,
    '',
  ].join('\r\n');
}

export function sessionIdOf(sdp: string): number | null {
  const match = /^o=\S+ (\d+) /m.exec(sdp);
  return match ? Number(match[1]) : null;
}

function ufragOf(text: string): string | null {
  return /(?:a=ice-ufrag:|\bufrag )(\S+)/.exec(text)?.[1] ?? null;
}

function domError(name: string, message: string): Error {
  const error = new Error(message);
  error.name = name;
  return error;
}

function never<T>(): Promise<T> {
  return new Promise<T>(() => {});
}

/** A data channel of one side; `peer` is its other end once the association carries it. */
export class SimulatedChannel extends EventTarget {
  readyState: RTCDataChannelState = 'connecting';
  bufferedAmount = 0;
  bufferedAmountLowThreshold = 0;
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  peer: SimulatedChannel | null = null;
  association: Association | null = null;
  /** Everything sent on this end, whether or not it arrived. */
  readonly sent: string[] = [];

  constructor(
    readonly label: string,
    readonly options: RTCDataChannelInit = {},
  ) {
    super();
  }

  send(text: string): void {
    if (this.readyState !== 'open') {
      throw domError('InvalidStateError', `RTCDataChannel.readyState is not 'open'`);
    }
    this.sent.push(text);
    this.association?.carry(this, text);
  }

  close(): void {
    if (this.readyState === 'closed') return;
    this.readyState = 'closed';
    this.association?.channelClosed(this);
  }

  /** The association opened this end. */
  opened(): void {
    if (this.readyState !== 'connecting') return;
    this.readyState = 'open';
    this.onopen?.();
  }

  /** The other end went away. */
  closedByPeer(): void {
    if (this.readyState === 'closed') return;
    this.readyState = 'closed';
    this.onclose?.();
  }
}

/** The SCTP association of two connections: it carries their channels' messages. */
class Association {
  alive = true;
  private readonly held: { to: SimulatedChannel; text: string }[] = [];

  constructor(
    readonly rtc: SimulatedRtc,
    readonly a: SimulatedConnection,
    readonly b: SimulatedConnection,
  ) {}

  joins(x: SimulatedConnection, y: SimulatedConnection): boolean {
    return (this.a === x && this.b === y) || (this.a === y && this.b === x);
  }

  other(side: SimulatedConnection): SimulatedConnection {
    return side === this.a ? this.b : this.a;
  }

  /** Pairs every channel of both sides with an end on the other side, and opens them. */
  openChannels(): void {
    for (const side of [this.a, this.b]) {
      for (const channel of side.channels) {
        if (channel.peer || channel.readyState !== 'connecting') continue;
        const end = new SimulatedChannel(channel.label, channel.options);
        end.peer = channel;
        channel.peer = end;
        end.association = this;
        channel.association = this;
        this.other(side).receivedChannel(end);
        channel.opened();
        end.opened();
      }
    }
  }

  carry(from: SimulatedChannel, text: string): void {
    const to = from.peer;
    if (!this.alive || !to) return; // a dead association swallows it
    if (!this.flowing()) {
      this.held.push({ to, text });
      return;
    }
    this.deliverLater(to, text);
  }

  /** ICE is connected on both sides again: what waited goes now, in order. */
  resume(): void {
    for (const { to, text } of this.held.splice(0)) this.deliverLater(to, text);
  }

  channelClosed(channel: SimulatedChannel): void {
    const peer = channel.peer;
    if (peer && this.rtc.pathUp && this.alive) {
      setTimeout(() => peer.closedByPeer(), this.rtc.deliverMs);
    }
  }

  /** One side closed its connection: the other learns only while the path carries the abort. */
  abort(): void {
    if (!this.alive) return;
    this.alive = false;
    this.held.length = 0;
    if (!this.rtc.pathUp) return;
    for (const side of [this.a, this.b]) {
      if (side.closed) continue;
      for (const channel of side.channels) {
        if (channel.association === this)
          setTimeout(() => channel.closedByPeer(), this.rtc.deliverMs);
      }
      for (const channel of side.receivedChannels) {
        if (channel.association === this)
          setTimeout(() => channel.closedByPeer(), this.rtc.deliverMs);
      }
    }
  }

  private flowing(): boolean {
    return this.rtc.pathUp && this.a.iceUp() && this.b.iceUp();
  }

  private deliverLater(to: SimulatedChannel, text: string): void {
    setTimeout(() => {
      if (this.alive && to.readyState === 'open') to.onmessage?.({ data: text });
    }, this.rtc.deliverMs);
  }
}

/** A peer connection with Chromium's signalling rules, joined to others through `rtc`. */
export class SimulatedConnection {
  connectionState: RTCPeerConnectionState = 'new';
  iceConnectionState: RTCIceConnectionState = 'new';
  signalingState: RTCSignalingState = 'stable';
  onicecandidate: ((event: { candidate: Partial<RTCIceCandidate> | null }) => void) | null = null;
  oniceconnectionstatechange: (() => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  ondatachannel: ((event: { channel: SimulatedChannel }) => void) | null = null;
  ontrack: ((event: unknown) => void) | null = null;
  onnegotiationneeded: (() => void) | null = null;

  readonly id: number;
  readonly channels: SimulatedChannel[] = [];
  readonly receivedChannels: SimulatedChannel[] = [];
  closed = false;
  /** Descriptions of the last completed negotiation, and of the one under way. */
  currentLocal: Description | null = null;
  currentRemote: Description | null = null;
  private pendingLocal: Description | null = null;
  private pendingRemote: Description | null = null;
  /** The ufrags whose candidates this side gathered, and those it was given by the peer. */
  private readonly gathered = new Set<string>();
  readonly remoteCandidateUfrags = new Set<string>();
  private version = 0;
  private ufragCount = 0;
  private chain: Promise<unknown> = Promise.resolve();
  private failTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly rtc: SimulatedRtc,
    readonly configuration: RTCConfiguration,
  ) {
    this.id = rtc.nextId();
    rtc.connections.push(this);
  }

  get localDescription(): Description | null {
    return this.pendingLocal ?? this.currentLocal;
  }

  get remoteDescription(): Description | null {
    return this.pendingRemote ?? this.currentRemote;
  }

  createOffer(options?: RTCOfferOptions): Promise<RTCSessionDescriptionInit> {
    return this.enqueue(() => {
      const current = this.localDescription ? ufragOf(this.localDescription.sdp) : null;
      const ufrag = options?.iceRestart || current === null ? this.newUfrag() : current;
      return { type: 'offer' as const, sdp: sdpOf(this.id, ++this.version, ufrag) };
    });
  }

  createAnswer(): Promise<RTCSessionDescriptionInit> {
    return this.enqueue(() => {
      if (this.signalingState !== 'have-remote-offer') {
        throw domError(
          'InvalidStateError',
          "Failed to execute 'createAnswer' on 'RTCPeerConnection': PeerConnection cannot create an answer in a state other than have-remote-offer or have-local-pranswer.",
        );
      }
      const offered = ufragOf(this.pendingRemote!.sdp);
      const restart = this.currentRemote !== null && ufragOf(this.currentRemote.sdp) !== offered;
      const current = this.currentLocal ? ufragOf(this.currentLocal.sdp) : null;
      const ufrag = restart || current === null ? this.newUfrag() : current;
      return { type: 'answer' as const, sdp: sdpOf(this.id, ++this.version, ufrag) };
    });
  }

  setLocalDescription(description: RTCSessionDescriptionInit): Promise<void> {
    return this.enqueue(() => {
      const applied = { type: description.type, sdp: description.sdp ?? '' };
      if (description.type === 'offer') {
        if (this.signalingState !== 'stable' && this.signalingState !== 'have-local-offer') {
          throw this.wrongState('setLocalDescription', 'local offer');
        }
        this.pendingLocal = applied;
        this.setSignaling('have-local-offer');
      } else if (description.type === 'answer') {
        if (this.signalingState !== 'have-remote-offer') {
          throw this.wrongState('setLocalDescription', 'local answer');
        }
        this.complete(applied, this.pendingRemote!);
      } else if (description.type === 'rollback') {
        this.pendingLocal = null;
        this.pendingRemote = null;
        this.setSignaling('stable');
        return;
      }
      this.gather(ufragOf(applied.sdp));
      this.rtc.evaluate();
    });
  }

  setRemoteDescription(description: RTCSessionDescriptionInit): Promise<void> {
    return this.enqueue(() => {
      const applied = { type: description.type, sdp: description.sdp ?? '' };
      if (description.type === 'offer') {
        // Chromium rolls a local offer back when a remote one arrives over it.
        this.pendingLocal = null;
        this.pendingRemote = applied;
        this.setSignaling('have-remote-offer');
        return;
      }
      if (this.signalingState !== 'have-local-offer') {
        throw this.wrongState('setRemoteDescription', 'remote answer');
      }
      this.complete(this.pendingLocal!, applied);
      this.rtc.evaluate();
    });
  }

  addIceCandidate(candidate: RTCIceCandidateInit): Promise<void> {
    return this.enqueue(() => {
      const remote = this.remoteDescription;
      if (!remote) {
        throw domError(
          'InvalidStateError',
          "Failed to execute 'addIceCandidate' on 'RTCPeerConnection': The remote description was null",
        );
      }
      const ufrag = ufragOf(candidate.candidate ?? '');
      if (ufrag !== null && ufrag !== ufragOf(remote.sdp)) {
        throw domError(
          'OperationError',
          "Failed to execute 'addIceCandidate' on 'RTCPeerConnection': Error processing ICE candidate",
        );
      }
      this.remoteCandidateUfrags.add(ufragOf(remote.sdp) ?? '');
      this.rtc.evaluate();
    });
  }

  createDataChannel(label: string, options: RTCDataChannelInit): SimulatedChannel {
    if (this.closed) throw domError('InvalidStateError', 'The RTCPeerConnection is closed.');
    const channel = new SimulatedChannel(label, options);
    this.channels.push(channel);
    return channel;
  }

  addTrack(): never {
    throw new Error('no media in the simulation');
  }

  removeTrack(): never {
    throw new Error('no media in the simulation');
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.signalingState = 'closed';
    this.connectionState = 'closed';
    this.iceConnectionState = 'closed';
    if (this.failTimer !== null) clearTimeout(this.failTimer);
    for (const channel of [...this.channels, ...this.receivedChannels]) {
      channel.readyState = 'closed';
    }
    this.rtc.closedConnection(this);
  }

  /** Whether this side's ICE is connected. */
  iceUp(): boolean {
    return this.iceConnectionState === 'connected' || this.iceConnectionState === 'completed';
  }

  /** The peer opened a channel on the association. */
  receivedChannel(channel: SimulatedChannel): void {
    this.receivedChannels.push(channel);
    this.ondatachannel?.({ channel });
  }

  setIce(state: RTCIceConnectionState): void {
    if (this.closed || this.iceConnectionState === state) return;
    this.iceConnectionState = state;
    if (this.failTimer !== null) clearTimeout(this.failTimer);
    this.failTimer = null;
    if (state === 'disconnected') {
      this.failTimer = setTimeout(() => this.setIce('failed'), this.rtc.failAfterMs);
    }
    this.oniceconnectionstatechange?.();
    const connection: RTCPeerConnectionState =
      state === 'connected' ? 'connected' : state === 'failed' ? 'failed' : this.connectionState;
    if (connection !== this.connectionState) {
      this.connectionState = connection;
      this.onconnectionstatechange?.();
    }
  }

  /** The ufrags of the completed negotiation, this side's and the peer's. */
  negotiatedWith(other: SimulatedConnection): boolean {
    const local = this.currentLocal;
    const remote = this.currentRemote;
    if (!local || !remote || sessionIdOf(remote.sdp) !== other.id) return false;
    const theirs = other.currentLocal;
    return theirs !== null && ufragOf(theirs.sdp) === ufragOf(remote.sdp);
  }

  /** Candidates of the peer's current generation arrived on this side. */
  hasCandidatesFrom(other: SimulatedConnection): boolean {
    const theirs = other.currentLocal;
    return theirs !== null && this.remoteCandidateUfrags.has(ufragOf(theirs.sdp) ?? '');
  }

  private complete(local: Description, remote: Description): void {
    this.currentLocal = local;
    this.currentRemote = remote;
    this.pendingLocal = null;
    this.pendingRemote = null;
    this.setSignaling('stable');
  }

  private setSignaling(state: RTCSignalingState): void {
    this.signalingState = state;
  }

  private newUfrag(): string {
    this.ufragCount += 1;
    return `u${this.id}g${this.ufragCount}`;
  }

  /** Candidates of a new generation follow its description, after a turn. */
  private gather(ufrag: string | null): void {
    if (ufrag === null || this.gathered.has(ufrag)) return;
    this.gathered.add(ufrag);
    setTimeout(() => {
      if (this.closed) return;
      this.onicecandidate?.({
        candidate: {
          candidate: `candidate:${this.id} 1 udp 2122260223 198.18.0.1 ${40000 + this.id} typ host generation 0 ufrag ${ufrag} network-id 1`,
          sdpMid: '0',
          sdpMLineIndex: 0,
        },
      });
      this.onicecandidate?.({ candidate: null });
    }, this.rtc.opMs);
  }

  private wrongState(operation: string, what: string): Error {
    return domError(
      'InvalidStateError',
      `Failed to execute '${operation}' on 'RTCPeerConnection': Failed to set ${what} sdp: Called in wrong state: ${this.signalingState}`,
    );
  }

  /** Runs `step` in its turn; a step still waiting when the connection closes never settles. */
  private enqueue<T>(step: () => T): Promise<T> {
    if (this.closed) {
      return Promise.reject(
        domError('InvalidStateError', "The RTCPeerConnection's signalingState is 'closed'."),
      );
    }
    const run = this.chain.then(async () => {
      await new Promise((resolve) => setTimeout(resolve, this.rtc.opTime()));
      if (this.closed) return never<T>();
      return step();
    });
    this.chain = run.catch(() => {});
    return run;
  }
}

/** The medium: which connections reach each other, and how long things take. */
export class SimulatedRtc {
  readonly connections: SimulatedConnection[] = [];
  pathUp = true;
  /** One signalling operation of a connection. */
  opMs = 1;
  /** Up to this much more per operation, drawn from `random`. */
  opJitterMs = 0;
  random: () => number = Math.random;
  /** ICE, DTLS and SCTP once two connections mirror each other. */
  connectMs = 20;
  /** One message on an association, or an abort. */
  deliverMs = 1;
  /** From "disconnected" to "failed" while the path stays down. */
  failAfterMs = 15_000;
  private readonly associations: Association[] = [];
  private ids = 0;
  private readonly joining = new Set<string>();

  readonly createPeerConnection = (configuration: RTCConfiguration): RTCPeerConnection =>
    new SimulatedConnection(this, configuration) as unknown as RTCPeerConnection;

  opTime(): number {
    return this.opMs + Math.floor(this.random() * (this.opJitterMs + 1));
  }

  nextId(): number {
    this.ids += 1;
    return this.ids;
  }

  /** Joins every pair of connections whose descriptions and candidates now mirror. */
  evaluate(): void {
    if (!this.pathUp) return;
    const live = this.connections.filter((connection) => !connection.closed);
    for (const a of live) {
      for (const b of live) {
        if (a.id >= b.id || !a.negotiatedWith(b) || !b.negotiatedWith(a)) continue;
        if (!a.hasCandidatesFrom(b) && !b.hasCandidatesFrom(a)) continue;
        const key = `${a.id}:${a.currentLocal!.sdp}:${b.currentLocal!.sdp}`;
        if (a.iceUp() && b.iceUp()) continue;
        if (this.joining.has(key)) continue;
        this.joining.add(key);
        setTimeout(() => {
          this.joining.delete(key);
          this.join(a, b);
        }, this.connectMs);
      }
    }
  }

  /** The path breaks: nothing passes, and connected ICE notices. */
  breakPath(): void {
    this.pathUp = false;
    for (const connection of this.connections) {
      if (!connection.closed && connection.iceUp()) connection.setIce('disconnected');
    }
  }

  restorePath(): void {
    this.pathUp = true;
    this.evaluate();
  }

  closedConnection(connection: SimulatedConnection): void {
    for (const association of this.associations) {
      if (association.a === connection || association.b === connection) association.abort();
    }
  }

  /** The association of two connections, if they ever connected. */
  associationOf(a: SimulatedConnection, b: SimulatedConnection): Association | undefined {
    return this.associations.find((association) => association.joins(a, b) && association.alive);
  }

  private join(a: SimulatedConnection, b: SimulatedConnection): void {
    if (!this.pathUp || a.closed || b.closed) return;
    if (!a.negotiatedWith(b) || !b.negotiatedWith(a)) return;
    a.setIce('connected');
    b.setIce('connected');
    let association = this.associationOf(a, b);
    if (!association) {
      association = new Association(this, a, b);
      this.associations.push(association);
    }
    association.openChannels();
    association.resume();
  }
}
