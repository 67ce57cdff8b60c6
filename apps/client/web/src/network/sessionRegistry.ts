import type { PeerSessionHandlers, PeerSessionLike, SignalSender } from './peerSession';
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

/** At most one session per peer ID, and the per-peer retry book. */
export class SessionRegistry {
  readonly connections = new Map<string, PeerSessionLike>();
  readonly retryScheduler: RetryScheduler;
  private readonly createSession: SessionFactory;
  private readonly onConnectionsChanged: () => void;

  constructor(options: SessionRegistryOptions) {
    this.createSession = options.createSession;
    this.onConnectionsChanged = options.onConnectionsChanged;
    this.retryScheduler = options.retryScheduler ?? new RetryScheduler();
  }

  /** The peer's live session, or a new one in place of a dead or missing one. */
  getOrCreate(
    peerId: string,
    sendSignal: SignalSender,
    handlers: PeerSessionHandlers,
  ): PeerSessionLike {
    const existing = this.connections.get(peerId);
    if (existing) {
      if (existing.isAlive()) return existing;
      existing.close();
      this.connections.delete(peerId);
    }
    const session = this.createSession(peerId, sendSignal, handlers);
    this.connections.set(peerId, session);
    return session;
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
    for (const session of this.connections.values()) session.close();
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
