import {
  sdpSessionId,
  type PeerSessionHandlers,
  type PeerSessionLike,
  type SignalSender,
} from './peerSession';
import { RetryScheduler } from './retryScheduler';
import type { SessionAddress } from './sessionAddress';

/** Makes the session for a peer's device; the service's factory builds real `PeerSession`s. */
export type SessionFactory = (
  address: SessionAddress,
  sendSignal: SignalSender,
  handlers: PeerSessionHandlers,
) => PeerSessionLike;

export interface SessionRegistryOptions {
  createSession: SessionFactory;
  /** Told whenever the set of open or reconnecting peers may have changed. */
  onConnectionsChanged: () => void;
  /**
   * Told of every session the registry itself closes: all of them in `closeAll`, and a dead
   * one that `getOrCreate` replaces. Their owners hear of no close otherwise.
   */
  onSessionDropped?: (address: SessionAddress, session: PeerSessionLike) => void;
  retryScheduler?: RetryScheduler;
}

/** How many given-up connections of peers are remembered; the oldest is forgotten first. */
export const MAX_RETIRED_CONNECTIONS = 256;

/** An open session and the device it reaches. */
export interface OpenSession {
  readonly address: SessionAddress;
  readonly session: PeerSessionLike;
}

/**
 * At most one session per device of a peer (peer ID + device ID), and the per-peer retry book.
 * Peer-level questions (is the peer reachable, send to the peer) look at all of a peer's
 * sessions.
 */
export class SessionRegistry {
  /** Sessions by peer ID, then device ID; a peer's entry goes when its last session does. */
  private readonly byPeer = new Map<string, Map<string, PeerSessionLike>>();
  readonly retryScheduler: RetryScheduler;
  private readonly createSession: SessionFactory;
  private readonly onConnectionsChanged: () => void;
  private readonly onSessionDropped: (address: SessionAddress, session: PeerSessionLike) => void;
  /**
   * Session IDs of peers' connections that a session of this side was joined to and gave
   * up. The peer may still be signalling on such a connection (its close could not reach it);
   * what it sends there belongs to no attempt of this side. IDs are random per connection, so
   * one book serves every peer.
   */
  private readonly retired = new Set<string>();

  constructor(options: SessionRegistryOptions) {
    this.createSession = options.createSession;
    this.onConnectionsChanged = options.onConnectionsChanged;
    this.onSessionDropped = options.onSessionDropped ?? (() => {});
    this.retryScheduler = options.retryScheduler ?? new RetryScheduler();
  }

  /**
   * The device's live session, or a new one in place of a dead or missing one. A dead one is
   * closed the way a failing connection closes itself, so its owner runs the close steps.
   */
  getOrCreate(
    address: SessionAddress,
    sendSignal: SignalSender,
    handlers: PeerSessionHandlers,
  ): PeerSessionLike {
    const existing = this.session(address);
    if (existing) {
      if (existing.isAlive()) return existing;
      this.retire(existing);
      existing.closeWithReason('ice-failed');
      if (this.session(address) === existing) this.delete(address);
      this.onSessionDropped(address, existing);
    }
    const session = this.createSession(address, sendSignal, handlers);
    let devices = this.byPeer.get(address.peerId);
    if (!devices) {
      devices = new Map();
      this.byPeer.set(address.peerId, devices);
    }
    devices.set(address.deviceId, session);
    return session;
  }

  /** Remembers the peer's connection that `session` was joined to as given up. */
  retire(session: PeerSessionLike): void {
    const id = session.remoteConnectionId();
    if (id === null) return;
    this.retired.delete(id);
    this.retired.add(id);
    if (this.retired.size > MAX_RETIRED_CONNECTIONS) {
      this.retired.delete(this.retired.values().next().value as string);
    }
  }

  /** Whether a description comes from a connection this side gave up. */
  isRetired(sdp: string): boolean {
    const id = sdpSessionId(sdp);
    return id !== null && this.retired.has(id);
  }

  /** The session of one device of a peer. */
  session({ peerId, deviceId }: SessionAddress): PeerSessionLike | undefined {
    return this.byPeer.get(peerId)?.get(deviceId);
  }

  /**
   * A session of the peer, for peer-level questions: an open one when any is open, else any
   * session under way. `get(peerId)?.isOpen()` thus asks whether any device is reachable.
   */
  get(peerId: string): PeerSessionLike | undefined {
    const devices = this.byPeer.get(peerId);
    if (!devices) return undefined;
    let any: PeerSessionLike | undefined;
    for (const session of devices.values()) {
      if (session.isOpen()) return session;
      any ??= session;
    }
    return any;
  }

  /** Whether any session of the peer is open. */
  isOpen(peerId: string): boolean {
    return this.get(peerId)?.isOpen() ?? false;
  }

  /** The open sessions of the peer, one per device. */
  openSessionsOf(peerId: string): OpenSession[] {
    const open: OpenSession[] = [];
    for (const [deviceId, session] of this.byPeer.get(peerId) ?? []) {
      if (session.isOpen()) open.push({ address: { peerId, deviceId }, session });
    }
    return open;
  }

  /** Every open session, of every peer. */
  openSessions(): OpenSession[] {
    return [...this.byPeer.keys()].flatMap((peerId) => this.openSessionsOf(peerId));
  }

  /** Forgets the device's entry without closing its session. */
  delete({ peerId, deviceId }: SessionAddress): void {
    const devices = this.byPeer.get(peerId);
    if (!devices) return;
    devices.delete(deviceId);
    if (devices.size === 0) this.byPeer.delete(peerId);
  }

  /** Closes every session (their owners are not told) and stops every retry. */
  closeAll(): void {
    const dropped: { address: SessionAddress; session: PeerSessionLike }[] = [];
    for (const [peerId, devices] of this.byPeer) {
      for (const [deviceId, session] of devices) {
        dropped.push({ address: { peerId, deviceId }, session });
      }
    }
    for (const { session } of dropped) {
      this.retire(session);
      session.close();
    }
    this.byPeer.clear();
    this.retryScheduler.cancelAll();
    for (const { address, session } of dropped) this.onSessionDropped(address, session);
  }

  /** The peers with at least one open session. */
  getConnectedPeerIds(): Set<string> {
    const open = new Set<string>();
    for (const peerId of this.byPeer.keys()) if (this.isOpen(peerId)) open.add(peerId);
    return open;
  }

  notifyConnectionsChanged(): void {
    this.onConnectionsChanged();
  }

  isReconnecting(peerId: string): boolean {
    return this.retryScheduler.isRetrying(peerId);
  }

  getReconnectingPeerIds(): Set<string> {
    return this.retryScheduler.getRetryingPeerIds();
  }

  /** Every session, of every peer and device. */
  values(): PeerSessionLike[] {
    return [...this.byPeer.values()].flatMap((devices) => [...devices.values()]);
  }

  /**
   * Sends on every open session of the peer, so that each of its devices gets the text;
   * answers whether at least one channel took it.
   */
  sendTo(peerId: string, text: string): boolean {
    let taken = false;
    for (const { session } of this.openSessionsOf(peerId)) {
      if (session.send(text)) taken = true;
    }
    return taken;
  }

  /** Sends on the one device's session when it is open; answers whether its channel took it. */
  sendToSession(address: SessionAddress, text: string): boolean {
    const session = this.session(address);
    if (!session?.isOpen()) return false;
    return session.send(text);
  }
}
