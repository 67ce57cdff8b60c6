// A discovery server for several NetworkServices in one test: it relays signals and answers
// "connect-to-peer" to both sides, as the real one does, delivering the frames for each
// client in order after `latencyMs`. Several clients may share a peer ID as devices of one
// identity: results and relayed signals name devices, as the real server's do. A test may hold a client's frames back and release them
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
  readonly signalsSent: { to: string; toDevice?: string; payload: SignalPayload }[] = [];

  constructor(
    private readonly server: SimulatedDiscoveryServer,
    readonly peerId: string,
    readonly handlers: DiscoveryHandlers,
    public deviceId: string,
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
  readonly forgetGeo = vi.fn<() => void>();
  readonly sendChallengeResponse = vi.fn<(signature: string) => void>();
  readonly sendContactRequest = vi.fn<(peerId: string, displayName: string) => void>();

  /** One result per online device of the target other than this one, and one to each. */
  readonly connectToPeer = vi.fn((targetPeerId: string) => {
    const targets = this.server.devicesOf(targetPeerId).filter((t) => t.isOpen && t !== this);
    if (targets.length === 0) {
      this.deliver((h) => h.onConnectResult?.({ targetPeerId, connected: false }));
    }
    for (const target of targets) {
      const deviceId = target.deviceId;
      this.deliver((h) => h.onConnectResult?.({ targetPeerId, connected: true, deviceId }));
      target.deliver((h) =>
        h.onConnectResult?.({
          targetPeerId: this.peerId,
          connected: true,
          deviceId: this.deviceId,
        }),
      );
    }
  });

  /** To the named device only; without one, to every device of the target but this one. */
  readonly sendSignal = vi.fn(
    (targetPeerId: string, payload: SignalPayload, targetDeviceId?: string) => {
      this.signalsSent.push({ to: targetPeerId, toDevice: targetDeviceId, payload });
      const copy = JSON.parse(JSON.stringify(payload)) as SignalPayload;
      const targets = this.server
        .devicesOf(targetPeerId)
        .filter((t) => t !== this && (!targetDeviceId || t.deviceId === targetDeviceId));
      for (const target of targets) {
        target.deliver((h) => h.onSignal?.(this.peerId, copy, this.deviceId));
      }
    },
  );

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
  private readonly clients: SimulatedDiscoveryClient[] = [];
  private devices = 0;

  readonly createDiscoveryClient = (
    peerId: string,
    _displayName: string,
    handlers: DiscoveryHandlers,
  ): SimulatedDiscoveryClient =>
    this.createDevice(`device-${++this.devices}`)(peerId, _displayName, handlers);

  /** A client factory for a device with the given ID. */
  createDevice(deviceId: string) {
    return (peerId: string, _displayName: string, handlers: DiscoveryHandlers) => {
      const client = new SimulatedDiscoveryClient(this, peerId, handlers, deviceId);
      this.clients.push(client);
      return client;
    };
  }

  /** The first client registered with the peer ID. */
  client(peerId: string): SimulatedDiscoveryClient | undefined {
    return this.clients.find((client) => client.peerId === peerId);
  }

  /** Every client registered with the peer ID, one per device. */
  devicesOf(peerId: string): SimulatedDiscoveryClient[] {
    return this.clients.filter((client) => client.peerId === peerId);
  }
}
