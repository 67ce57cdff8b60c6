import { GEO_KEY, SHARE_LOCATION_KEY } from '../lib/storageKeys';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../lib/bridge';
import { KNOWN_SERVERS_KEY, PREFERRED_SERVER_KEY } from '../lib/storageKeys';
import { coreFails, deferred, FakeCore } from '../test/fakeCore';
import { FakeDiscoveryClient, FakeSession, fakeNetworkEdges } from '../test/fakeNetwork';
import { KnownServersFeature } from './knownServersFeature';
import type { ContactDirectory, DirectoryEntry, NetworkFeature } from './networkFeature';
import {
  CONNECT_SWEEP_INTERVAL_MS,
  NetworkService,
  SWEEP_AFTER_CONNECT_MS,
  type NetworkDebugSnapshot,
} from './networkService';
import { RateLimiter } from './rateLimiter';
import { RepeatFilter } from './repeatFilter';

// Peer IDs compare as text: LOWER < LOCAL < HIGHER.
const LOCAL = '5'.repeat(64);
const LOWER = '1'.repeat(64);
const HIGHER = 'a'.repeat(64);
const DEFAULT_SERVER = 'ws://127.0.0.1:8787';
/** The device ID the fake discovery client registers with. */
const THIS_DEVICE = 'device-of-this-side';

/** The peers asked for, leaving out the own peer ID every sweep asks for too. */
const contactsAskedFor = (client: FakeDiscoveryClient) =>
  client.askedFor.filter((peerId) => peerId !== LOCAL);

const contact = (
  peerId: string,
  status: DirectoryEntry['status'] = 'accepted',
  direction: DirectoryEntry['direction'] = 'outgoing',
): DirectoryEntry => ({ peerId, status, direction });

/** The contacts the service reads, changed by the test at will. */
class FakeDirectory implements ContactDirectory {
  readonly entries = new Map<string, DirectoryEntry>();
  constructor(contacts: DirectoryEntry[]) {
    for (const entry of contacts) this.entries.set(entry.peerId, entry);
  }
  all(): DirectoryEntry[] {
    return [...this.entries.values()];
  }
  contactOf(peerId: string): DirectoryEntry | undefined {
    return this.entries.get(peerId);
  }
}

function coreAnswers() {
  return {
    get_identity_info: { public_key: LOCAL, fingerprint: LOCAL.slice(-6), display_name: 'Ada' },
    sign_key_exchange: ({ x25519PublicHex }: Record<string, unknown>) =>
      `signed:${x25519PublicHex}`,
  };
}

/** A feature with the given steps and no messages of its own. */
function feature(name: string, steps: Omit<NetworkFeature, 'name' | 'handlers'> = {}) {
  return { name, handlers: {}, ...steps } satisfies NetworkFeature;
}

function makeService(
  features: NetworkFeature[] = [],
  contactList: DirectoryEntry[] = [],
  alsoReach: string[] = [],
) {
  const { clients, sessions, createDiscoveryClient, createSession } = fakeNetworkEdges();
  const contacts = new FakeDirectory(contactList);
  const service = new NetworkService({
    contacts,
    alsoReach: { peerIds: () => alsoReach },
    features,
    createDiscoveryClient,
    createSession,
    rateLimiter: new RateLimiter(),
    repeatFilter: new RepeatFilter(),
  });
  return {
    service,
    contacts,
    sessions,
    clients,
    client: () => {
      const client = clients[0];
      if (!client) throw new Error('no discovery client yet');
      return client;
    },
    sessionsOf: (peerId: string) => sessions.filter((s) => s.remotePeerId === peerId),
  };
}

/** A started service whose discovery client is connected. */
async function running(
  contacts: DirectoryEntry[] = [],
  features: NetworkFeature[] = [],
  alsoReach: string[] = [],
) {
  const core = new FakeCore(coreAnswers());
  const fixture = makeService(features, contacts, alsoReach);
  await fixture.service.start();
  fixture.client().handlers.onConnected?.(DEFAULT_SERVER);
  return { ...fixture, core };
}

describe('NetworkService', () => {
  let error: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    error = vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  afterEach(() => {
    setTransport(null);
    vi.useRealTimers();
  });

  describe('start-up', () => {
    it('reads the identity, starts the features in list order, then connects', async () => {
      const trace: string[] = [];
      const core = new FakeCore(coreAnswers()).answer('get_identity_info', () => {
        trace.push('get_identity_info');
        return coreAnswers().get_identity_info;
      });
      const held = deferred<void>();
      const { service, client, clients } = makeService([
        feature('first', {
          start: async (context) => {
            trace.push(`first sees ${context.localPeerId?.slice(0, 1)}`);
            await held.promise;
          },
        }),
        feature('second', { start: () => void trace.push('second') }),
      ]);
      const starting = service.start();
      await vi.advanceTimersByTimeAsync(0);
      expect(trace).toEqual(['get_identity_info', 'first sees 5']);
      expect(clients).toEqual([]);
      held.resolve();
      await starting;
      expect(trace).toEqual(['get_identity_info', 'first sees 5', 'second']);
      expect(core.commands).toEqual(['get_identity_info']);
      expect(client().connect).toHaveBeenCalledOnce();
      expect(client()).toMatchObject({ peerId: LOCAL, displayName: 'Ada', geo: null });
      expect(service.getState()).toMatchObject({ identity: { public_key: LOCAL } });
    });

    it('starts no feature and connects nothing without an unlocked identity', async () => {
      new FakeCore(coreAnswers()).answer('get_identity_info', coreFails('No identity loaded'));
      const start = vi.fn();
      const { service, clients } = makeService([feature('keys', { start })]);
      await service.start();
      expect(clients).toEqual([]);
      expect(start).not.toHaveBeenCalled();
      expect(service.getState().identity).toBeNull();
    });

    it('connects nothing when stopped while it was still loading', async () => {
      const identity = deferred<unknown>();
      new FakeCore(coreAnswers()).answer('get_identity_info', () => identity.promise);
      const { service, clients } = makeService();
      const starting = service.start();
      await vi.advanceTimersByTimeAsync(0);
      service.stop();
      identity.resolve(coreAnswers().get_identity_info);
      await starting;
      expect(clients).toEqual([]);
    });

    it('connects nothing when stopped while a feature was starting', async () => {
      new FakeCore(coreAnswers());
      const held = deferred<void>();
      const later = vi.fn();
      const { service, clients } = makeService([
        feature('slow', { start: () => held.promise }),
        feature('later', { start: later }),
      ]);
      const starting = service.start();
      await vi.advanceTimersByTimeAsync(0);
      service.stop();
      held.resolve();
      await starting;
      expect(later).not.toHaveBeenCalled();
      expect(clients).toEqual([]);
    });

    it('answers the server’s challenge with the core’s signature of the nonce', async () => {
      const { client, core } = await running();
      client().handlers.onChallenge?.('ab'.repeat(48));
      await vi.advanceTimersByTimeAsync(0);
      expect(core.calls.at(-1)).toEqual({
        command: 'sign_key_exchange',
        args: { x25519PublicHex: 'ab'.repeat(48) },
      });
      expect(client().sendChallengeResponse).toHaveBeenCalledWith(`signed:${'ab'.repeat(48)}`);
    });
  });

  describe('who opens a connection', () => {
    // This side is LOCAL on device THIS_DEVICE: the greater (peer ID, device ID) offers.
    it.each([
      ['a lower peer ID, whatever its device', LOWER, 'zzz', 'offers'],
      ['a lower peer ID from a server naming no devices', LOWER, undefined, 'offers'],
      ['a higher peer ID, whatever its device', HIGHER, 'aaa', 'waits'],
      ['an own device with a lower device ID', LOCAL, 'device-a', 'offers'],
      ['an own device with a higher device ID', LOCAL, 'device-z', 'waits'],
      ['this very device', LOCAL, THIS_DEVICE, 'ignores'],
      ['its own peer ID without a device', LOCAL, undefined, 'ignores'],
    ] as const)('told that %s is online, %s', async (_name, target, deviceId, outcome) => {
      const { client, sessions, service } = await running();
      client().handlers.onConnectResult?.({ targetPeerId: target, connected: true, deviceId });
      await vi.advanceTimersByTimeAsync(0);
      expect(sessions.map((s) => s.remotePeerId)).toEqual(outcome === 'offers' ? [target] : []);
      if (outcome === 'offers') {
        expect(sessions[0]!.createOffer).toHaveBeenCalledOnce();
        // Its signals go to that device alone when the server names one.
        sessions[0]!.sendSignal({ type: 'offer', sdp: 'v=0' });
        expect(client().sendSignal).toHaveBeenCalledWith(
          target,
          { type: 'offer', sdp: 'v=0' },
          ...(deviceId === undefined ? [] : [deviceId]),
        );
        // Another identity's device is a contact's session; an own device's is not.
        const own = target === LOCAL;
        expect(service.registry.get(target) !== undefined).toBe(!own);
        expect(service.ownDevices.get(target) !== undefined).toBe(own);
      } else if (outcome === 'waits') {
        expect(console.debug).toHaveBeenCalledWith(
          '[webrtc]',
          target === LOCAL
            ? `own device ${deviceId.slice(0, 8)} online, waiting for them to initiate`
            : `contact ${target.slice(0, 8)}... online, waiting for them to initiate`,
        );
      } else {
        expect(console.debug).not.toHaveBeenCalled();
      }
    });

    it('ignores a result that is not connected, and a peer whose session is open', async () => {
      const { client, sessions } = await running();
      client().handlers.onConnectResult?.({ targetPeerId: LOWER, connected: false });
      expect(sessions).toEqual([]);
      client().handlers.onConnectResult?.({ targetPeerId: LOWER, connected: true });
      await sessions[0]!.openChannel();
      client().handlers.onConnectResult?.({ targetPeerId: LOWER, connected: true });
      expect(sessions).toHaveLength(1);
      expect(sessions[0]!.createOffer).toHaveBeenCalledOnce();
    });

    it('makes one attempt at a time: none while a session is being made, a new one once it died', async () => {
      const { client, sessions, sessionsOf } = await running();
      client().handlers.onConnectResult?.({ targetPeerId: LOWER, connected: true });
      client().handlers.onConnectResult?.({ targetPeerId: LOWER, connected: true });
      expect(sessions).toHaveLength(1);
      expect(sessions[0]!.createOffer).toHaveBeenCalledOnce();
      expect(console.debug).toHaveBeenCalledWith(
        '[webrtc]',
        `connection to ${LOWER.slice(0, 8)}... already under way`,
      );

      sessions[0]!.alive = false;
      FakeSession.nextOfferError = new Error('no offer');
      client().handlers.onConnectResult?.({ targetPeerId: LOWER, connected: true });
      const [, next] = sessionsOf(LOWER);
      expect(next?.createOffer).toHaveBeenCalledOnce();
      await vi.advanceTimersByTimeAsync(0);
      expect(error).toHaveBeenCalledWith('[webrtc]', 'createOffer failed:', expect.any(Error));
    });

    it('answers a signal from any peer, contact or not, through that peer', async () => {
      const { client, sessions } = await running();
      const offer = { type: 'offer' as const, sdp: 'v=0' };
      client().handlers.onSignal?.(HIGHER, offer);
      expect(sessions.map((s) => s.remotePeerId)).toEqual([HIGHER]);
      expect(sessions[0]!.handleSignal).toHaveBeenCalledWith(offer);
      sessions[0]!.sendSignal({ type: 'answer', sdp: 'v=0' });
      expect(client().sendSignal).toHaveBeenCalledWith(HIGHER, { type: 'answer', sdp: 'v=0' });

      sessions[0]!.handleSignal.mockRejectedValueOnce(new Error('bad sdp'));
      client().handlers.onSignal?.(HIGHER, offer);
      await vi.advanceTimersByTimeAsync(0);
      expect(sessions).toHaveLength(1);
      expect(error).toHaveBeenCalledWith('[webrtc]', 'handleSignal failed:', expect.any(Error));
    });

    it('replaces a dead session with a new one through the close steps', async () => {
      const closed = vi.fn();
      const { client, sessions } = await running(
        [],
        [feature('presence', { onChannelClose: closed })],
      );
      client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: 'a' });
      sessions[0]!.alive = false;
      client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: 'b' });
      expect(sessions).toHaveLength(2);
      expect(sessions[0]!.closed).toBe(true);
      expect(closed).toHaveBeenCalledExactlyOnceWith(HIGHER, expect.anything());
      expect(console.log).toHaveBeenCalledWith(
        '[webrtc]',
        `data channel closed with ${HIGHER.slice(0, 8)}... (ice-failed)`,
      );
      expect(sessions[1]!.handleSignal).toHaveBeenCalledWith({ type: 'offer', sdp: 'b' });
    });

    it('takes an answer or a candidate only into a session under way, and nothing from a connection given up', async () => {
      const { client, sessions, sessionsOf } = await running([contact(HIGHER)]);
      const sdp = (id: string) => `v=0\r\no=- ${id} 2 IN IP4 127.0.0.1\r\n`;
      const candidate = {
        type: 'ice-candidate' as const,
        candidate: 'c',
        sdpMid: '0',
        sdpMLineIndex: 0,
      };
      client().handlers.onSignal?.(HIGHER, { type: 'answer', sdp: sdp('1') });
      client().handlers.onSignal?.(HIGHER, candidate);
      expect(sessions).toEqual([]);

      client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: sdp('1') });
      const first = sessions[0]!;
      first.remoteId = '1';
      client().handlers.onSignal?.(HIGHER, candidate);
      expect(first.handleSignal).toHaveBeenLastCalledWith(candidate);
      await first.openChannel();
      first.dropChannel();

      // The peer's connection 1 may still signal (it did not hear of the close).
      for (const type of ['offer', 'answer'] as const) {
        client().handlers.onSignal?.(HIGHER, { type, sdp: sdp('1') });
      }
      expect(sessions).toHaveLength(1);
      client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: sdp('2') });
      expect(sessionsOf(HIGHER)[1]?.handleSignal).toHaveBeenCalledWith({
        type: 'offer',
        sdp: sdp('2'),
      });
    });
    it('drops the held session for an offer from a new connection of the peer', async () => {
      const closed = vi.fn();
      const { client, sessions, sessionsOf, service } = await running(
        [contact(HIGHER)],
        [feature('presence', { onChannelClose: closed })],
      );
      client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: 'first' });
      const held = sessions[0]!;
      await held.openChannel();
      // An ICE restart of the held connection stays on it.
      client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: 'restart' });
      expect(sessionsOf(HIGHER)).toEqual([held]);
      expect(held.handleSignal).toHaveBeenLastCalledWith({ type: 'offer', sdp: 'restart' });

      held.peerStartedOver = true;
      const fresh = { type: 'offer' as const, sdp: 'new connection' };
      client().handlers.onSignal?.(HIGHER, fresh);
      expect(held.closed).toBe(true);
      expect(held.handleSignal).not.toHaveBeenCalledWith(fresh);
      expect(closed).toHaveBeenCalledWith(HIGHER, expect.anything());
      const [, next] = sessionsOf(HIGHER);
      expect(next?.handleSignal).toHaveBeenCalledWith(fresh);
      // The new connection opens like any first one.
      await next!.openChannel();
      expect([...service.getState().connectedPeerIds]).toEqual([HIGHER]);
    });

    it('gives the held session up for an answer from a new connection of the peer, and starts nothing', async () => {
      const closed = vi.fn();
      const { client, sessions } = await running(
        [contact(LOWER)],
        [feature('presence', { onChannelClose: closed })],
      );
      client().handlers.onConnectResult?.({ targetPeerId: LOWER, connected: true });
      const held = sessions[0]!;
      await held.openChannel();
      held.peerStartedOver = true;
      const answer = { type: 'answer' as const, sdp: 'from a new connection' };
      client().handlers.onSignal?.(LOWER, answer);
      expect(held.closed).toBe(true);
      expect(held.handleSignal).not.toHaveBeenCalledWith(answer);
      expect(closed).toHaveBeenCalledWith(LOWER, expect.anything());
      expect(sessions).toEqual([held]);
    });
  });

  describe('when a channel opens', () => {
    const STEPS = ['exchangeKeys', 'startReplication', 'greetContact', 'flushQueuedMessages'];

    /** One feature per step, each sending a trace message; the server list third. */
    function tracedFeatures(trace: string[]): NetworkFeature[] {
      const traced = STEPS.map((name) =>
        feature(name, {
          onChannelOpen: (peerId, context) => {
            trace.push(name);
            context.sendToPeer(peerId, { type: 'trace', step: name });
          },
        }),
      );
      return [traced[0]!, traced[1]!, new KnownServersFeature(), ...traced.slice(2)];
    }

    it('runs the features’ steps in list order, the server list where it stands', async () => {
      const trace: string[] = [];
      const { client, sessions, service } = await running([], tracedFeatures(trace));
      client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: 'o' });
      const changes = service.version;
      await sessions[0]!.openChannel();
      expect(trace).toEqual(STEPS);
      const sent = sessions[0]!.sentMessages;
      expect(sent.map((m) => m.step ?? m.type)).toEqual([
        'exchangeKeys',
        'startReplication',
        'known-servers',
        ...STEPS.slice(2),
      ]);
      expect(sent[2]).toEqual({ type: 'known-servers', urls: [DEFAULT_SERVER], v: 1 });
      expect(service.version).toBeGreaterThan(changes);
      expect([...service.getState().connectedPeerIds]).toEqual([HIGHER]);
    });

    it('ends the sequence at a failing step', async () => {
      const trace: string[] = [];
      const features = tracedFeatures(trace);
      features[1] = feature('startReplication', {
        onChannelOpen: () => Promise.reject(new Error('replication broke')),
      });
      const { client, sessions } = await running([], features);
      client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: 'o' });
      await expect(sessions[0]!.openChannel()).rejects.toThrow('replication broke');
      expect(trace).toEqual(['exchangeKeys']);
    });

    it('stops after its first step when the session is no longer the peer’s', async () => {
      const trace: string[] = [];
      const { client, sessions, service } = await running([contact(HIGHER)], tracedFeatures(trace));
      client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: 'o' });
      sessions[0]!.dropChannel();
      expect(service.registry.isReconnecting(HIGHER)).toBe(true);
      await sessions[0]!.openChannel();
      expect(trace).toEqual([]);
      // Its first step still cleared the peer's reconnect mark.
      expect(service.registry.isReconnecting(HIGHER)).toBe(false);
    });

    it('dispatches what arrives on the channel, learning servers a peer knows', async () => {
      const { client, sessions, service } = await running([], [new KnownServersFeature()]);
      client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: 'o' });
      await sessions[0]!.openChannel();
      const urls = ['wss://Peer.Example.org/path', 'ws://192.168.1.9:9000', 'not a url'];
      sessions[0]!.handlers.onMessage(JSON.stringify({ type: 'known-servers', urls, v: 1 }));
      await vi.advanceTimersByTimeAsync(0);
      expect(JSON.parse(window.localStorage.getItem(KNOWN_SERVERS_KEY) ?? '[]')).toEqual([
        'wss://peer.example.org',
      ]);
      expect(service.debugSnapshot()).toEqual<NetworkDebugSnapshot>({
        localPeerId: LOCAL,
        connected: true,
        connectedServerUrl: DEFAULT_SERVER,
        openPeerIds: [HIGHER],
        reconnectingPeerIds: [],
        knownServersReceived: { [HIGHER]: urls },
      });
    });
  });

  describe('when a channel closes', () => {
    it('marks an accepted contact as reconnecting and asks for it again with backoff', async () => {
      vi.spyOn(Math, 'random').mockReturnValue(0.5);
      const { client, sessions, service } = await running([contact(HIGHER)]);
      client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: 'o' });
      await sessions[0]!.openChannel();
      sessions[0]!.dropChannel('ice-timeout');
      expect(console.log).toHaveBeenCalledWith(
        '[webrtc]',
        'data channel closed with aaaaaaaa... (ice-timeout)',
      );
      expect(sessions[0]!.closed).toBe(true);
      expect(service.registry.get(HIGHER)).toBeUndefined();
      expect(service.getState()).toMatchObject({
        connectedPeerIds: new Set(),
        reconnectingPeerIds: new Set([HIGHER]),
      });

      // The sweeps at 0.5 s and 10 s leave it to the retries at 1, 3 and 7 s.
      client().connectToPeer.mockClear();
      await vi.advanceTimersByTimeAsync(999);
      expect(contactsAskedFor(client())).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(contactsAskedFor(client())).toEqual([HIGHER]);
      await vi.advanceTimersByTimeAsync(CONNECT_SWEEP_INTERVAL_MS - 1000);
      expect(contactsAskedFor(client())).toEqual([HIGHER, HIGHER, HIGHER]);
      expect(console.debug).toHaveBeenCalledWith(
        '[webrtc]',
        'contact aaaaaaaa... not in topology, waiting for discovery',
      );

      // The next open clears the mark.
      client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: 'o' });
      await sessions[1]!.openChannel();
      expect(service.getState().reconnectingPeerIds).toEqual(new Set());
    });

    it('stops retrying a contact that is no longer accepted', async () => {
      const { client, sessions, service, contacts } = await running([contact(HIGHER)]);
      client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: 'o' });
      sessions[0]!.dropChannel();
      contacts.entries.set(HIGHER, contact(HIGHER, 'pending', 'incoming'));
      client().connectToPeer.mockClear();
      await vi.advanceTimersByTimeAsync(2000);
      expect(service.getState().reconnectingPeerIds).toEqual(new Set());
      expect(contactsAskedFor(client())).toEqual([]);
    });

    it('does not mark a peer that is not an accepted contact', async () => {
      const { client, sessions, service } = await running([contact(HIGHER, 'pending', 'outgoing')]);
      client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: 'o' });
      client().handlers.onSignal?.(LOWER, { type: 'offer', sdp: 'o' });
      sessions[0]!.dropChannel();
      sessions[1]!.dropChannel('data-channel-error');
      expect(service.getState().reconnectingPeerIds).toEqual(new Set());
      expect(console.log).toHaveBeenCalledWith(
        '[webrtc]',
        'data channel closed with 11111111... (data-channel-error)',
      );
    });

    it('leaves a newer session of the peer alone', async () => {
      const { client, sessions, service } = await running();
      client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: 'a' });
      sessions[0]!.alive = false;
      client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: 'b' });
      sessions[0]!.handlers.onClose();
      expect(service.registry.get(HIGHER)).toBe(sessions[1]);
      expect(sessions[1]!.closed).toBe(false);
    });

    it('runs the close steps of the features and forgets the peer’s version', async () => {
      const trace: string[] = [];
      const closing = (name: string) =>
        feature(name, { onChannelClose: (peerId) => void trace.push(`${name} ${peerId[0]}`) });
      const { client, sessions, service } = await running(
        [],
        [
          feature('keys', {
            onChannelOpen: (peerId, context) => context.onPeerVersion(peerId, '0.6.8'),
          }),
          closing('activity'),
          closing('files'),
          closing('calls'),
        ],
      );
      client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: 'o' });
      await sessions[0]!.openChannel();
      expect(service.getState().peerVersions).toEqual(new Map([[HIGHER, '0.6.8']]));
      sessions[0]!.dropChannel();
      expect(trace).toEqual(['activity a', 'files a', 'calls a']);
      expect(service.getState().peerVersions).toEqual(new Map());
    });
  });

  describe('connect sweep', () => {
    it('asks for accepted and outgoing contacts without an open session, soon after connecting and every 10 s', async () => {
      const OPEN = 'b'.repeat(64);
      const INCOMING = 'c'.repeat(64);
      const OUTGOING = 'd'.repeat(64);
      const { client, sessions } = await running([
        contact(HIGHER),
        contact(OPEN),
        contact(INCOMING, 'pending', 'incoming'),
        contact(OUTGOING, 'pending', 'outgoing'),
      ]);
      client().handlers.onSignal?.(OPEN, { type: 'offer', sdp: 'o' });
      await sessions[0]!.openChannel();
      await vi.advanceTimersByTimeAsync(SWEEP_AFTER_CONNECT_MS - 1);
      expect(client().askedFor).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      // The own peer ID too, for this identity's other devices.
      expect(client().askedFor).toEqual([HIGHER, OUTGOING, LOCAL]);
      await vi.advanceTimersByTimeAsync(CONNECT_SWEEP_INTERVAL_MS - SWEEP_AFTER_CONNECT_MS);
      expect(client().askedFor).toEqual([HIGHER, OUTGOING, LOCAL, HIGHER, OUTGOING, LOCAL]);
    });

    it('also asks for the further peers once each, but not itself or one with an open session', async () => {
      const MEMBER = 'e'.repeat(64);
      const OPEN_MEMBER = 'f'.repeat(64);
      const { client, sessions } = await running(
        [contact(HIGHER)],
        [],
        [LOCAL, HIGHER, MEMBER, OPEN_MEMBER, MEMBER],
      );
      client().handlers.onSignal?.(OPEN_MEMBER, { type: 'offer', sdp: 'o' });
      await sessions[0]!.openChannel();
      await vi.advanceTimersByTimeAsync(SWEEP_AFTER_CONNECT_MS);
      expect(client().askedFor).toEqual([HIGHER, MEMBER, LOCAL]);
    });
  });

  describe('discovery events', () => {
    it('tracks the server connection', async () => {
      const { client, service } = await running();
      expect(service.getState()).toMatchObject({
        connected: true,
        connectedServerUrl: DEFAULT_SERVER,
      });
      client().handlers.onDisconnected?.();
      client().handlers.onReconnecting?.(3);
      expect(service.getState()).toMatchObject({ connected: false, reconnectAttempt: 3 });
      client().handlers.onConnected?.('wss://other.example.org');
      expect(service.getState()).toMatchObject({
        connected: true,
        reconnectAttempt: 0,
        connectedServerUrl: 'wss://other.example.org',
      });
    });

    it('keeps the network map, learning its servers, and gives new sessions the ICE servers', async () => {
      const { client, service, sessions } = await running();
      const topology = {
        servers: [{ url: 'wss://map.example.org', peerCount: 3, geo: null }],
        peers: [],
      };
      client().handlers.onNetworkMap?.(topology);
      expect(service.getState().topology).toBe(topology);
      expect(window.localStorage.getItem(KNOWN_SERVERS_KEY)).toBe('["wss://map.example.org"]');

      const iceServers = [{ urls: 'stun:stun.example.org' }, { urls: 'turn:turn.example.org' }];
      client().handlers.onIceServers?.(iceServers);
      expect(console.log).toHaveBeenCalledWith('[webrtc]', 'ICE servers updated: 2 server(s)');
      client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: 'o' });
      expect(sessions[0]!.iceServers).toEqual(iceServers);
    });

    it('switches node: closes every session, connects to the server and prefers it', async () => {
      const { client, service, sessions } = await running([contact(HIGHER)]);
      client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: 'o' });
      await sessions[0]!.openChannel();
      service.switchNode('wss://Node.Example.org:443/x');
      expect(sessions[0]!.closed).toBe(true);
      expect(service.getState()).toMatchObject({ hopping: true, connectedPeerIds: new Set() });
      expect(client().connectToServer).toHaveBeenCalledWith('wss://Node.Example.org:443/x');
      expect(window.localStorage.getItem(PREFERRED_SERVER_KEY)).toBe('wss://node.example.org');
      client().handlers.onConnected?.('wss://node.example.org');
      expect(service.getState().hopping).toBe(false);
    });
  });

  it('hands media tracks and relayed contact requests to the features that take them', async () => {
    const onTrack = vi.fn();
    const onServerContactRequest = vi.fn();
    const { client, sessions } = await running(
      [],
      [feature('calls', { onTrack }), feature('contacts', { onServerContactRequest })],
    );
    client().handlers.onContactRequest?.(HIGHER, 'Bo');
    expect(onServerContactRequest).toHaveBeenCalledWith(HIGHER, 'Bo', expect.anything());
    client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: 'o' });
    const event = { track: 'audio' } as unknown as RTCTrackEvent;
    sessions[0]!.handlers.onTrack?.(event);
    expect(onTrack).toHaveBeenCalledWith(HIGHER, event, { peerId: HIGHER, deviceId: '' });
  });

  it('refuses two features that claim one message type', () => {
    const route = { check: () => ({ ok: true as const, message: {} }) };
    expect(() =>
      makeService([
        { name: 'one', handlers: { typing: route } },
        { name: 'two', handlers: { typing: route } },
      ]),
    ).toThrow('peer message type "typing" is claimed by one and two');
  });

  it('tears down: disconnects, closes every session and stops asking', async () => {
    const trace: string[] = [];
    const stopping = (name: string) => feature(name, { stop: () => void trace.push(name) });
    const { client, service, sessions } = await running(
      [contact(HIGHER)],
      [stopping('typing'), stopping('activity'), stopping('contact requests')],
    );
    client().handlers.onSignal?.(LOWER, { type: 'offer', sdp: 'o' });
    service.stop();
    expect(client().disconnect).toHaveBeenCalledOnce();
    expect(sessions[0]!.closed).toBe(true);
    expect(trace).toEqual(['typing', 'activity', 'contact requests']);
    await vi.advanceTimersByTimeAsync(CONNECT_SWEEP_INTERVAL_MS * 3);
    expect(client().askedFor).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  describe('session ends', () => {
    type Running = Awaited<ReturnType<typeof running>>;
    it.each<[string, (f: Running, session: FakeSession) => void]>([
      ['its channel closes', (_, session) => session.dropChannel()],
      ['a node switch closes every session', (f) => f.service.switchNode('ws://127.0.0.1:9999')],
      ['teardown closes every session', (f) => f.service.stop()],
      [
        'a dead session is replaced by a new offer',
        (f, session) => {
          session.alive = false;
          f.client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: 'again' });
        },
      ],
    ])('reach the features once when %s', async (_, end) => {
      const onSessionEnd = vi.fn();
      const f = await running([], [feature('calls', { onSessionEnd })]);
      f.client().handlers.onSignal?.(HIGHER, { type: 'offer', sdp: 'first' });
      const session = f.sessions[0]!;
      await session.openChannel();
      end(f, session);
      expect(onSessionEnd).toHaveBeenCalledTimes(1);
      expect(onSessionEnd).toHaveBeenCalledWith(
        { peerId: HIGHER, deviceId: '' },
        expect.anything(),
      );
    });
  });
});

describe('NetworkService location', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'debug').mockImplementation(() => {});
  });

  function located(locate: () => Promise<{ lat: number; lng: number } | null>) {
    const { clients, createDiscoveryClient, createSession } = fakeNetworkEdges();
    const service = new NetworkService({
      contacts: new FakeDirectory([]),
      alsoReach: { peerIds: () => [] },
      features: [],
      createDiscoveryClient,
      createSession,
      rateLimiter: new RateLimiter(),
      repeatFilter: new RepeatFilter(),
      cachedLocation: () => ({ lat: 1.5, lng: 2.5 }),
      locate: vi.fn(locate),
    });
    return { service, clients };
  }

  it('registers with the cached position, then announces the fresh one', async () => {
    new FakeCore(coreAnswers());
    localStorage.setItem(SHARE_LOCATION_KEY, 'true');
    const { service, clients } = located(() => Promise.resolve({ lat: 3.1, lng: 4.2 }));
    await service.start();
    await vi.waitFor(() =>
      expect(clients[0]?.updateGeo).toHaveBeenCalledWith({ lat: 3.1, lng: 4.2 }),
    );
    expect(clients[0]?.geo).toEqual({ lat: 1.5, lng: 2.5 });
    service.stop();
  });

  it('switched off, forgets the cache and the announced position; on, locates again', async () => {
    new FakeCore(coreAnswers());
    localStorage.setItem(SHARE_LOCATION_KEY, 'true');
    localStorage.setItem(GEO_KEY, JSON.stringify({ geo: { lat: 1.5, lng: 2.5 }, ts: 1 }));
    const locate = vi.fn(() => Promise.resolve({ lat: 3.1, lng: 4.2 }));
    const { service, clients } = located(locate);
    await service.start();
    const client = clients[0];
    if (!client) throw new Error('no discovery client');
    await vi.waitFor(() => expect(client.updateGeo).toHaveBeenCalledTimes(1));

    service.setLocationSharing(false);
    expect(client.forgetGeo).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem(GEO_KEY)).toBeNull();
    expect(localStorage.getItem(SHARE_LOCATION_KEY)).toBe('false');

    service.setLocationSharing(true);
    await vi.waitFor(() => expect(client.updateGeo).toHaveBeenCalledTimes(2));
    expect(locate).toHaveBeenCalledTimes(2);
    service.stop();
  });
});
