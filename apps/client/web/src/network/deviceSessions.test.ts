import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../lib/bridge';
import { FakeCore } from '../test/fakeCore';
import { SimulatedDiscoveryServer } from '../test/simulatedDiscovery';
import { SimulatedRtc } from '../test/simulatedRtc';
import type { DirectoryEntry, FeatureContext, NetworkFeature } from './networkFeature';
import { DEVICE_SWEEP_INTERVAL_MS, NetworkService } from './networkService';
import { accept, route } from './peerMessageRoute';
import { RateLimiter } from './rateLimiter';
import { RepeatFilter } from './repeatFilter';
import type { SessionAddress } from './sessionAddress';

// Real services with real sessions over simulated WebRTC and a simulated discovery server
// that names devices: one identity may run on several installations at once.
const ALICE = '5'.repeat(64);
const BOB = 'b'.repeat(64);

const deviceOf = ({ peerId, deviceId }: SessionAddress) => `${peerId.slice(0, 1)}:${deviceId}`;

/**
 * A feature that records its steps and answers each "ask" with a "reply" on the session the
 * ask came on. A "mine" route is open to own devices.
 */
function recordingFeature() {
  const steps: string[] = [];
  const received: { type: string; text: string; from: string }[] = [];
  let context: FeatureContext | null = null;
  const take = (type: string) =>
    route({
      check: (fields) => accept({ text: String(fields.text) }),
      handle: (ctx: FeatureContext, _from: string, { text }, origin: SessionAddress) => {
        received.push({ type, text, from: deviceOf(origin) });
        if (type === 'ask') ctx.sendToSession(origin, { type: 'reply', text });
      },
    });
  const feature: NetworkFeature = {
    name: 'recording',
    handlers: {
      ask: take('ask'),
      reply: take('reply'),
      mine: { ...take('mine'), ownDevices: true },
    },
    start(ctx) {
      context = ctx;
    },
    onSessionOpen: (session) => void steps.push(`session-open ${deviceOf(session)}`),
    onChannelOpen: (peerId) => void steps.push(`open ${peerId.slice(0, 1)}`),
    onSessionClose: (session) => void steps.push(`session-close ${deviceOf(session)}`),
    onChannelClose: (peerId) => void steps.push(`close ${peerId.slice(0, 1)}`),
  };
  return {
    feature,
    steps,
    received,
    context: () => context!,
  };
}

const accepted = (peerId: string): DirectoryEntry => ({
  peerId,
  status: 'accepted',
  direction: 'outgoing',
});

/** A world of devices: each started with its identity, device ID and contact list. */
function world() {
  const rtc = new SimulatedRtc();
  const server = new SimulatedDiscoveryServer();
  const identities: { public_key: string; fingerprint: string; display_name: string }[] = [];
  new FakeCore({ get_identity_info: () => identities.shift() });
  const services: NetworkService[] = [];

  async function start(peerId: string, deviceId: string, contacts: string[]) {
    identities.push({ public_key: peerId, fingerprint: peerId.slice(-6), display_name: deviceId });
    const recording = recordingFeature();
    const service = new NetworkService({
      contacts: {
        all: () => contacts.map(accepted),
        contactOf: (id) => (contacts.includes(id) ? accepted(id) : undefined),
      },
      features: [recording.feature],
      createDiscoveryClient: server.createDevice(deviceId),
      createPeerConnection: rtc.createPeerConnection,
      rateLimiter: new RateLimiter(),
      repeatFilter: new RepeatFilter(),
    });
    await service.start();
    const device = { service, ...recording, address: { peerId, deviceId } };
    services.push(service);
    return device;
  }

  return { rtc, server, start, stopAll: () => services.forEach((service) => service.stop()) };
}

describe('sessions per device', () => {
  let cleanup: () => void = () => {};

  beforeEach(() => {
    vi.useFakeTimers();
    for (const level of ['log', 'debug', 'warn', 'error'] as const) {
      vi.spyOn(console, level).mockImplementation(() => {});
    }
  });

  afterEach(() => {
    cleanup();
    setTransport(null);
    vi.useRealTimers();
  });

  it('sends to every device of a contact, and answers go back on the asking session only', async () => {
    const w = world();
    cleanup = w.stopAll;
    const alice = await w.start(ALICE, 'a1', [BOB]);
    const laptop = await w.start(BOB, 'b1', [ALICE]);
    const desktop = await w.start(BOB, 'b2', [ALICE]);
    await vi.advanceTimersByTimeAsync(2000);

    expect(alice.service.registry.openSessionsOf(BOB).map((s) => s.address.deviceId)).toEqual([
      'b1',
      'b2',
    ]);
    // The peer-level steps ran once; the session steps once per device.
    expect(alice.steps.filter((step) => step.startsWith('open'))).toEqual(['open b']);
    expect(alice.steps.filter((step) => step.startsWith('session-open')).sort()).toEqual([
      'session-open b:b1',
      'session-open b:b2',
    ]);

    expect(alice.context().sendToPeer(BOB, { type: 'ask', text: 'to all of bob' })).toBe(true);
    await vi.advanceTimersByTimeAsync(20);
    expect(laptop.received).toEqual([{ type: 'ask', text: 'to all of bob', from: '5:a1' }]);
    expect(desktop.received).toEqual([{ type: 'ask', text: 'to all of bob', from: '5:a1' }]);
    expect(alice.received.map((r) => r.from).sort()).toEqual(['b:b1', 'b:b2']);

    // Bob's laptop asks: alice's answer reaches the laptop, not the desktop.
    laptop.context().sendToPeer(ALICE, { type: 'ask', text: 'from the laptop' });
    await vi.advanceTimersByTimeAsync(20);
    expect(laptop.received.at(-1)).toEqual({
      type: 'reply',
      text: 'from the laptop',
      from: '5:a1',
    });
    expect(desktop.received.map((r) => r.type)).toEqual(['ask']);
  });

  it('runs per-peer clean-up only when the last session of the peer closes', async () => {
    const w = world();
    cleanup = w.stopAll;
    const alice = await w.start(ALICE, 'a1', [BOB]);
    await w.start(BOB, 'b1', [ALICE]);
    await w.start(BOB, 'b2', [ALICE]);
    await vi.advanceTimersByTimeAsync(2000);
    alice.steps.length = 0;

    const sessionTo = (deviceId: string) =>
      alice.service.registry.session({ peerId: BOB, deviceId })!;
    sessionTo('b1').closeWithReason('ice-failed');
    await vi.advanceTimersByTimeAsync(5);
    expect(alice.steps).toEqual(['session-close b:b1']);
    expect(alice.service.getState().connectedPeerIds).toEqual(new Set([BOB]));
    expect(alice.service.registry.isReconnecting(BOB)).toBe(false);

    sessionTo('b2').closeWithReason('ice-failed');
    await vi.advanceTimersByTimeAsync(5);
    expect(alice.steps).toEqual(['session-close b:b1', 'session-close b:b2', 'close b']);
    expect(alice.service.getState().connectedPeerIds).toEqual(new Set());
    expect(alice.service.registry.isReconnecting(BOB)).toBe(true);
  });

  it('connects own devices as inert sessions: no contact steps, only own-device messages', async () => {
    const w = world();
    cleanup = w.stopAll;
    const first = await w.start(ALICE, 'a1', []);
    const second = await w.start(ALICE, 'a2', []);
    await vi.advanceTimersByTimeAsync(2000);

    // The sweep asks for the own peer ID; a2 is the greater pair, so a2 offers.
    expect(first.service.ownDeviceSessions().map((s) => s.address)).toEqual([
      { peerId: ALICE, deviceId: 'a2' },
    ]);
    expect(second.service.ownDeviceSessions().map((s) => s.address.deviceId)).toEqual(['a1']);
    expect(first.service.getState().connectedPeerIds).toEqual(new Set());
    expect([first, second].map((device) => device.service.getState().ownDevicesOnline)).toEqual([
      1, 1,
    ]);
    expect([first.steps, second.steps]).toEqual([[], []]);
    // A peer-level send to the own ID reaches no device (notes to self stay local).
    expect(first.context().sendToPeer(ALICE, { type: 'ask', text: 'self' })).toBe(false);

    const own = { peerId: ALICE, deviceId: 'a1' };
    expect(second.service.sendToSession(own, { type: 'ask', text: 'contact type' })).toBe(true);
    expect(second.service.sendToSession(own, { type: 'mine', text: 'own type' })).toBe(true);
    await vi.advanceTimersByTimeAsync(20);
    expect(first.received).toEqual([{ type: 'mine', text: 'own type', from: '5:a2' }]);
  });

  it('finds a contact device that came online later with the once-a-minute ask', async () => {
    const w = world();
    cleanup = w.stopAll;
    const alice = await w.start(ALICE, 'a1', [BOB]);
    await w.start(BOB, 'b1', [ALICE]);
    await vi.advanceTimersByTimeAsync(2000);
    // A device of bob's with no contacts of its own: only alice's asking can find it.
    await w.start(BOB, 'b2', []);
    await vi.advanceTimersByTimeAsync(2000);
    const bobDevices = () =>
      alice.service.registry.openSessionsOf(BOB).map((s) => s.address.deviceId);
    expect(bobDevices()).toEqual(['b1']);

    await vi.advanceTimersByTimeAsync(DEVICE_SWEEP_INTERVAL_MS);
    expect(bobDevices()).toEqual(['b1', 'b2']);
  });
});
