import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../lib/bridge';
import { FakeCore } from '../test/fakeCore';
import { SimulatedDiscoveryServer } from '../test/simulatedDiscovery';
import { SimulatedRtc, type SimulatedConnection } from '../test/simulatedRtc';
import type { DirectoryEntry, FeatureContext, NetworkFeature } from './networkFeature';
import { NetworkService } from './networkService';
import { ICE_TIMEOUT_MS, type PeerSession } from './peerSession';
import { accept, route } from './peerMessageRoute';
import { RateLimiter } from './rateLimiter';
import { RepeatFilter } from './repeatFilter';

// Two real services with real sessions, joined by a simulated discovery server and simulated
// WebRTC (src/test/simulated*.ts), driven into the orderings a busy machine produces now and
// then. Bob's peer ID is the greater: he makes the offers.
const ALICE = '5'.repeat(64);
const BOB = 'b'.repeat(64);

type Note = { id: string; to: string; text: string; state: 'queued' | 'sent' | 'delivered' };

/**
 * Messaging cut to the bone: a note leaves at once when the channel takes it and is marked
 * sent, waits otherwise, and goes again at every opening until the peer acknowledges it; the
 * peer acknowledges every copy and keeps one. A closing channel puts unacknowledged notes back
 * to queued.
 */
function notesFeature() {
  const outbox = new Map<string, Note>();
  const received: string[] = [];
  const events: string[] = [];
  let context: FeatureContext | null = null;
  const trySend = (note: Note) => {
    if (context?.sendToPeer(note.to, { type: 'note', id: note.id, text: note.text })) {
      if (note.state === 'queued') note.state = 'sent';
    }
  };
  const feature: NetworkFeature = {
    name: 'notes',
    handlers: {
      note: route({
        check: (f) => accept({ id: String(f.id), text: String(f.text) }),
        handle: (ctx, from, { id, text }) => {
          if (!received.includes(text)) received.push(text);
          ctx.sendToPeer(from, { type: 'note-ack', id });
        },
      }),
      'note-ack': route({
        check: (f) => accept({ id: String(f.id) }),
        handle: (_ctx, _from, { id }) => {
          const note = outbox.get(id);
          if (note) note.state = 'delivered';
        },
      }),
    },
    start(ctx) {
      context = ctx;
    },
    onChannelOpen(peerId) {
      events.push('open');
      for (const note of outbox.values()) {
        if (note.to === peerId && note.state !== 'delivered') trySend(note);
      }
    },
    onChannelClose(peerId) {
      events.push('close');
      for (const note of outbox.values()) {
        if (note.to === peerId && note.state === 'sent') note.state = 'queued';
      }
    },
  };
  return {
    feature,
    received,
    events,
    send(to: string, text: string): Note {
      const note: Note = { id: `${to.slice(0, 1)}${outbox.size + 1}`, to, text, state: 'queued' };
      outbox.set(note.id, note);
      trySend(note);
      return note;
    },
  };
}

const accepted = (peerId: string): DirectoryEntry => ({
  peerId,
  status: 'accepted',
  direction: 'outgoing',
});

/** Alice and bob, accepted contacts of each other, started and registered. */
async function aliceAndBob() {
  const rtc = new SimulatedRtc();
  const server = new SimulatedDiscoveryServer();
  const identities = [ALICE, BOB].map((public_key) => ({
    public_key,
    fingerprint: public_key.slice(-6),
    display_name: public_key === ALICE ? 'alice' : 'bob',
  }));
  new FakeCore({ get_identity_info: () => identities.shift() });
  // Contacts only once both are registered, so that no sweep connects them before the test.
  let contacts = false;
  const start = async (self: string, other: string) => {
    const notes = notesFeature();
    const service = new NetworkService({
      contacts: {
        all: () => (contacts ? [accepted(other)] : []),
        contactOf: (peerId) => (contacts && peerId === other ? accepted(other) : undefined),
      },
      features: [notes.feature],
      createDiscoveryClient: server.createDiscoveryClient,
      createPeerConnection: rtc.createPeerConnection,
      rateLimiter: new RateLimiter(),
      repeatFilter: new RepeatFilter(),
    });
    await service.start();
    return {
      service,
      notes,
      client: server.client(self)!,
      session: () => service.registry.get(other) as PeerSession | undefined,
      isOpen: () => service.registry.get(other)?.isOpen() ?? false,
      connection: () =>
        (service.registry.get(other) as PeerSession | undefined)?.pc as unknown as
          SimulatedConnection | undefined,
      offersSent: () => server.client(self)!.signalsSent.filter((s) => s.payload.type === 'offer'),
    };
  };
  const alice = await start(ALICE, BOB);
  const bob = await start(BOB, ALICE);
  await vi.advanceTimersByTimeAsync(600);
  contacts = true;
  return { rtc, server, alice, bob };
}

/** Both sides hold an open session over one association, and a note goes both ways. */
async function expectWorkingPair({
  alice,
  bob,
}: Awaited<ReturnType<typeof aliceAndBob>>): Promise<void> {
  expect(alice.isOpen()).toBe(true);
  expect(bob.isOpen()).toBe(true);
  const there = alice.notes.send(BOB, `check ${Date.now()} from alice`);
  const back = bob.notes.send(ALICE, `check ${Date.now()} from bob`);
  await vi.advanceTimersByTimeAsync(50);
  expect([there.state, back.state]).toEqual(['delivered', 'delivered']);
}

describe('connection set-up between two services', () => {
  let errors: string[];
  let lines: string[];

  beforeEach(() => {
    vi.useFakeTimers();
    errors = [];
    lines = [];
    const record = (...args: unknown[]) => void lines.push(args.map(String).join(' '));
    vi.spyOn(console, 'log').mockImplementation(record);
    vi.spyOn(console, 'debug').mockImplementation(record);
    vi.spyOn(console, 'warn').mockImplementation(record);
    vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => {
      errors.push(args.map(String).join(' '));
    });
  });

  afterEach(() => {
    setTransport(null);
    vi.useRealTimers();
  });

  it('makes one attempt for a burst of connect results, and no signal of it fails', async () => {
    const pair = await aliceAndBob();
    const { alice, bob } = pair;
    // Each request reaches both sides; the contact-request path, the sweeps and the retry
    // timers ask within milliseconds of each other.
    alice.client.connectToPeer(BOB);
    await vi.advanceTimersByTimeAsync(3);
    bob.client.connectToPeer(ALICE);
    alice.client.connectToPeer(BOB);
    await vi.advanceTimersByTimeAsync(8);
    alice.client.connectToPeer(BOB);
    await vi.advanceTimersByTimeAsync(1000);

    expect(bob.offersSent()).toHaveLength(1);
    expect(alice.offersSent()).toHaveLength(0);
    expect(errors).toEqual([]);
    await expectWorkingPair(pair);
  });

  // Latencies of the server's frames and of each connection's operations drawn from a seed,
  // requests from both sides at random moments: every ordering ends in one working pair.
  it.each([1, 2, 3, 5, 8, 13, 21, 34, 55, 89])(
    'settles on one connection whatever the timing (seed %i)',
    async (seed) => {
      let state = seed;
      const random = () => {
        // mulberry32
        state = (state + 0x6d2b79f5) | 0;
        let t = Math.imul(state ^ (state >>> 15), state | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
      };
      const pair = await aliceAndBob();
      const { rtc, server, alice, bob } = pair;
      rtc.random = random;
      rtc.opJitterMs = 15;
      server.random = random;
      server.jitterMs = 40;
      for (let i = 0; i < 6; i += 1) {
        const [who, other] = random() < 0.5 ? [alice, BOB] : [bob, ALICE];
        who.client.connectToPeer(other);
        await vi.advanceTimersByTimeAsync(Math.floor(random() * 80));
      }
      await vi.advanceTimersByTimeAsync(2000);
      expect(bob.offersSent()).toHaveLength(1);
      expect(errors).toEqual([]);
      await expectWorkingPair(pair);
    },
  );

  it('a channel closed by the peer runs the close steps, and the next one carries what waited', async () => {
    const pair = await aliceAndBob();
    const { alice, bob } = pair;
    alice.client.connectToPeer(BOB);
    await vi.advanceTimersByTimeAsync(1000);
    expect(bob.isOpen()).toBe(true);

    alice.session()!.closeWithReason('ice-failed');
    await vi.advanceTimersByTimeAsync(5);
    expect([alice.notes.events, bob.notes.events]).toEqual([
      ['open', 'close'],
      ['open', 'close'],
    ]);
    const waiting = bob.notes.send(ALICE, 'while closed');
    expect(waiting.state).toBe('queued');
    // Each side's retry asks the server again; bob offers anew.
    await vi.advanceTimersByTimeAsync(3000);
    expect(waiting.state).toBe('delivered');
    expect(alice.notes.received).toContain('while closed');
    await expectWorkingPair(pair);
  });

  it('a channel left open over a connection the peer gave up is closed, and what went into it arrives later', async () => {
    const pair = await aliceAndBob();
    const { rtc, alice, bob } = pair;
    alice.client.connectToPeer(BOB);
    await vi.advanceTimersByTimeAsync(1000);

    // The path breaks; alice gives her connection up meanwhile, so bob never hears of it:
    // his channel still reads "open", and what he sends into it goes nowhere.
    rtc.breakPath();
    await vi.advanceTimersByTimeAsync(100);
    alice.session()!.closeWithReason('ice-failed');
    const lost = bob.notes.send(ALICE, 'into the dead channel');
    expect(lost.state).toBe('sent');
    await vi.advanceTimersByTimeAsync(5000);
    rtc.restorePath();

    // Bob's ICE restarts reach only a connection alice gave up, and the path to it never
    // comes back: the deadline of his last restart ends his session through the close path,
    // which puts the note back; the next session carries it.
    await vi.advanceTimersByTimeAsync(rtc.failAfterMs + ICE_TIMEOUT_MS);
    expect(lines).toContain(`[webrtc] ICE timeout for ${ALICE.slice(0, 8)}... — closing`);
    expect(bob.notes.events).toEqual(['open', 'close', 'open']);
    await vi.advanceTimersByTimeAsync(100);
    expect(lost.state).toBe('delivered');
    expect(alice.notes.received).toEqual(['into the dead channel']);
    await expectWorkingPair(pair);
  });

  it('a late answer and candidates of an attempt given up start nothing, and the next attempt opens', async () => {
    const pair = await aliceAndBob();
    const { alice, bob } = pair;
    // Bob offers; alice's answer is held up, and bob's attempt reaches its deadline first.
    alice.client.connectToPeer(BOB);
    await vi.advanceTimersByTimeAsync(5);
    expect(bob.offersSent()).toHaveLength(1);
    bob.client.hold();
    await vi.advanceTimersByTimeAsync(ICE_TIMEOUT_MS + 50);
    expect(bob.session()).toBeUndefined();

    // The answer and its candidates come, then the requests of both sides' sweeps.
    bob.client.release();
    await vi.advanceTimersByTimeAsync(1000);
    expect(lines).toContain(
      `[webrtc] dropped answer from ${ALICE.slice(0, 8)}... with no connection under way`,
    );
    expect(lines).toContain(
      `[webrtc] dropped ice-candidate from ${ALICE.slice(0, 8)}... with no connection under way`,
    );
    expect(errors).toEqual([]);
    expect(bob.offersSent()).toHaveLength(2);
    await expectWorkingPair(pair);
  });
});
