// A discovery server for several NetworkServices in one test: it relays signals and answers
// "connect-to-peer" to both sides, as the real one does, delivering the frames for each
// client in order after `latencyMs`. A test may hold a client's frames back and release them
// later, which is how orderings that the timing of a real run produces now and then are made
// to happen every time.

import { vi } from 'vitest';
import type { DiscoveryHandlers } from '../network/discoveryClient';
import type { GeoLocation, SignalPayload } from '../network/discoveryFrames';
import type { DiscoveryClientLike } from '../network/networkFeature';

type Frame = (handlers: DiscoveryHandlers) => void;

export class SimulatedDiscoveryClient implements DiscoveryClientLike {
  isOpen = false;
  connectionSerial = 1;
  /** Frames for this client that the test holds back. */
  private held: Frame[] | null = null;
  private lastAt = 0;
  readonly signalsSent: { to: string; payload: SignalPayload }[] = [];

  constructor(
    private readonly server: SimulatedDiscoveryServer,
    readonly peerId: string,
    readonly handlers: DiscoveryHandlers,
  ) {}

  readonly connect = vi.fn(() => {
    this.isOpen = true;
    this.deliver((handlers) => handlers.onConnected?.(this.server.url));
  });
  readonly disconnect = vi.fn(() => {
    this.isOpen = false;
  });
  readonly connectToServer = vi.fn<(url: string) => void>();
  readonly updateGeo = vi.fn<(geo: GeoLocation | null) => void>();
  readonly sendChallengeResponse = vi.fn<(signature: string) => void>();
  readonly sendContactRequest = vi.fn<(peerId: string, displayName: string) => void>();

  readonly connectToPeer = vi.fn((targetPeerId: string) => {
    const target = this.server.client(targetPeerId);
    const online = target?.isOpen === true;
    this.deliver((h) => h.onConnectResult?.({ targetPeerId, connected: online }));
    if (online) {
      target.deliver((h) => h.onConnectResult?.({ targetPeerId: this.peerId, connected: true }));
    }
  });

  readonly sendSignal = vi.fn((targetPeerId: string, payload: SignalPayload) => {
    this.signalsSent.push({ to: targetPeerId, payload });
    const copy = JSON.parse(JSON.stringify(payload)) as SignalPayload;
    this.server.client(targetPeerId)?.deliver((h) => h.onSignal?.(this.peerId, copy));
  });

  /** Queues a frame for this client; frames keep their order. */
  deliver(frame: Frame): void {
    if (this.held) {
      this.held.push(frame);
      return;
    }
    // The server keeps each client's frames in order, however long each one takes.
    const at = Math.max(this.lastAt, Date.now() + this.server.latency());
    this.lastAt = at;
    setTimeout(() => {
      if (this.isOpen) frame(this.handlers);
    }, at - Date.now());
  }

  /** Frames for this client wait until `release`. */
  hold(): void {
    this.held ??= [];
  }

  /** Delivers the held frames, in order, and stops holding. */
  release(): void {
    const frames = this.held ?? [];
    this.held = null;
    for (const frame of frames) this.deliver(frame);
  }
}

export class SimulatedDiscoveryServer {
  readonly url = 'ws://127.0.0.1:8787';
  latencyMs = 2;
  /** Up to this much more per frame, drawn from `random`. */
  jitterMs = 0;
  random: () => number = Math.random;

  latency(): number {
    return this.latencyMs + Math.floor(this.random() * (this.jitterMs + 1));
  }
  private readonly clients = new Map<string, SimulatedDiscoveryClient>();

  readonly createDiscoveryClient = (
    peerId: string,
    _displayName: string,
    handlers: DiscoveryHandlers,
  ): SimulatedDiscoveryClient => {
    const client = new SimulatedDiscoveryClient(this, peerId, handlers);
    this.clients.set(peerId, client);
    return client;
  };

  client(peerId: string): SimulatedDiscoveryClient | undefined {
    return this.clients.get(peerId);
  }
}
