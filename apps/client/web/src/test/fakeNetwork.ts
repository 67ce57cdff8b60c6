// Stand-ins for the discovery client and the peer sessions, the edges of the NetworkService.

import { vi } from 'vitest';
import type { DiscoveryHandlers } from '../network/discoveryClient';
import type { GeoLocation, SignalPayload } from '../network/discoveryFrames';
import type { DiscoveryClientLike } from '../network/networkFeature';
import type {
  CloseReason,
  DtlsFingerprints,
  PeerSessionHandlers,
  PeerSessionLike,
  SignalSender,
} from '../network/peerSession';

/** Records what the service asks of the discovery server; tests raise its events by hand. */
export class FakeDiscoveryClient implements DiscoveryClientLike {
  isOpen = true;
  connectionSerial = 1;
  deviceId = 'device-of-this-side';
  readonly connect = vi.fn<() => void>();
  readonly disconnect = vi.fn<() => void>();
  readonly connectToServer = vi.fn<(url: string) => void>();
  readonly updateGeo = vi.fn<(geo: GeoLocation | null) => void>();
  readonly forgetGeo = vi.fn<() => void>();
  readonly sendChallengeResponse = vi.fn<(signature: string) => void>();
  readonly connectToPeer = vi.fn<(peerId: string) => void>();
  readonly sendSignal = vi.fn<(peerId: string, payload: SignalPayload) => void>();
  readonly sendContactRequest = vi.fn<(peerId: string, displayName: string) => void>();

  constructor(
    readonly peerId: string,
    readonly displayName: string,
    readonly handlers: DiscoveryHandlers,
    readonly geo: GeoLocation | null,
  ) {}

  /** The peers asked for with "connect-to-peer", in order. */
  get askedFor(): string[] {
    return this.connectToPeer.mock.calls.map(([peerId]) => peerId);
  }
}

/** A session whose channel opens and closes when the test says so. */
export class FakeSession implements PeerSessionLike {
  open = false;
  alive = true;
  closed = false;
  readonly sent: string[] = [];
  readonly createOffer = vi.fn(async () => {});
  readonly handleSignal = vi.fn(async (_payload: SignalPayload) => {});
  /** The next session made refuses its first offer with this error. */
  static nextOfferError: Error | null = null;

  constructor(
    readonly remotePeerId: string,
    readonly sendSignal: SignalSender,
    readonly handlers: PeerSessionHandlers,
    readonly iceServers: readonly RTCIceServer[],
  ) {
    if (FakeSession.nextOfferError)
      this.createOffer.mockRejectedValueOnce(FakeSession.nextOfferError);
    FakeSession.nextOfferError = null;
  }

  /** False makes the channel refuse every send, as a full queue does. */
  takes = true;

  send(text: string): boolean {
    if (!this.open || !this.takes) return false;
    this.sent.push(text);
    return true;
  }

  isOpen(): boolean {
    return this.open;
  }

  isAlive(): boolean {
    return this.alive;
  }

  /** True makes every offer and answer look like one from a new connection of the peer. */
  peerStartedOver = false;

  isFromNewConnection(_sdp: string): boolean {
    return this.peerStartedOver;
  }

  /** The session ID of the peer's connection, as a test sets it. */
  remoteId: string | null = null;

  remoteConnectionId(): string | null {
    return this.remoteId;
  }

  /** The two certificate fingerprints, as a test sets them. */
  fingerprints: DtlsFingerprints | null = { local: 'sha-256 AA', remote: 'sha-256 BB' };

  dtlsFingerprints(): DtlsFingerprints | null {
    return this.fingerprints;
  }

  async waitForBufferedAmountLow(_high: number, _low: number): Promise<void> {}

  close(): void {
    this.closed = true;
    this.alive = false;
    this.open = false;
  }

  closeWithReason(reason: CloseReason): void {
    this.close();
    this.handlers.onClose(reason);
  }

  /** The data channel opens; resolves when the owner's open sequence has finished. */
  async openChannel(): Promise<void> {
    this.open = true;
    await this.handlers.onOpen();
  }

  /** The data channel closes by itself. */
  dropChannel(reason?: CloseReason): void {
    this.open = false;
    this.handlers.onClose(reason);
  }

  /** The peer messages sent, parsed. */
  get sentMessages(): Record<string, unknown>[] {
    return this.sent.map((text) => JSON.parse(text) as Record<string, unknown>);
  }
}

/** Factories that make fake discovery clients and sessions, and the lists of those made. */
export function fakeNetworkEdges() {
  const clients: FakeDiscoveryClient[] = [];
  const sessions: FakeSession[] = [];
  return {
    clients,
    sessions,
    createDiscoveryClient: (...args: ConstructorParameters<typeof FakeDiscoveryClient>) => {
      const client = new FakeDiscoveryClient(...args);
      clients.push(client);
      return client;
    },
    createSession: (...args: ConstructorParameters<typeof FakeSession>) => {
      const session = new FakeSession(...args);
      sessions.push(session);
      return session;
    },
  };
}
