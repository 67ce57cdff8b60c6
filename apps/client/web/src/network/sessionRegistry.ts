import {
  sdpSessionId,
  type PeerSessionHandlers,
  type PeerSessionLike,
  type SignalSender,
} from './peerSession';
import { RetryScheduler } from './retryScheduler';

/** Makes the session for a peer; the service's factory builds real `PeerSession`s. */
export type SessionFactory = (
  peerId: string,
  sendSignal: SignalSender,
  handlers: PeerSessionHandlers,
) => PeerSessionLike;

export interface SessionRegistryOptions {
  createSession: SessionFactory;
  /** Told whenever the set of open or reconnecting peers may have changed. */
  onConnectionsChanged: () => void;
  retryScheduler?: RetryScheduler;
}

/** How many given-up connections of peers are remembered; the oldest is forgotten first. */
export const MAX_RETIRED_CONNECTIONS = 256;

/** At most one session per peer ID, and the per-peer retry book. */
export class SessionRegistry {
  readonly connections = new Map<string, PeerSessionLike>();
  readonly retryScheduler: RetryScheduler;
  private readonly createSession: SessionFactory;
  private readonly onConnectionsChanged: () => void;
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
    this.retryScheduler = options.retryScheduler ?? new RetryScheduler();
  }

  /**
   * The peer's live session, or a new one in place of a dead or missing one. A dead one is
   * closed the way a failing connection closes itself, so its owner runs the close steps.
   */
  getOrCreate(
    peerId: string,
    sendSignal: SignalSender,
    handlers: PeerSessionHandlers,
  ): PeerSessionLike {
    const existing = this.connections.get(peerId);
    if (existing) {
      if (existing.isAlive()) return existing;
      this.retire(existing);
      existing.closeWithReason('ice-failed');
      if (this.connections.get(peerId) === existing) this.connections.delete(peerId);
    }
    const session = this.createSession(peerId, sendSignal, handlers);
    this.connections.set(peerId, session);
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

  get(peerId: string): PeerSessionLike | undefined {
    return this.connections.get(peerId);
  }

  /** Forgets the peer's entry without closing its session. */
  delete(peerId: string): void {
    this.connections.delete(peerId);
  }

  /** Closes every session (their owners are not told) and stops every retry. */
  closeAll(): void {
    for (const session of this.connections.values()) {
      this.retire(session);
      session.close();
    }
    this.connections.clear();
    this.retryScheduler.cancelAll();
  }

  getConnectedPeerIds(): Set<string> {
    const open = new Set<string>();
    for (const [peerId, session] of this.connections) if (session.isOpen()) open.add(peerId);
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

  values(): IterableIterator<PeerSessionLike> {
    return this.connections.values();
  }

  /** Sends when the peer's session is open; answers whether its channel took the text. */
  sendTo(peerId: string, text: string): boolean {
    const session = this.connections.get(peerId);
    if (!session?.isOpen()) return false;
    return session.send(text);
  }
}
