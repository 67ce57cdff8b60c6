import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { KNOWN_SERVERS_KEY, PREFERRED_SERVER_KEY } from '../lib/storageKeys';
import { FakeCore, coreFails, deferred } from '../test/fakeCore';
import {
  DiscoveryClient,
  HEARTBEAT_TIMEOUT_MS,
  RECONNECT_BASE_DELAY_MS,
  REPLACED_CLOSE_REASON,
  answerChallenge,
  reconnectDelay,
  type DeviceIdSource,
  type DiscoveryHandlers,
  type DiscoverySocket,
} from './discoveryClient';
import { MAX_SIGNALING_FRAME_CHARS, type GeoLocation } from './discoveryFrames';

const LOCAL = 'f'.repeat(64);
const REMOTE = 'a'.repeat(64);
const DEFAULT = 'wss://primary.example.org';
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

/** The server's end of one socket: open it, feed it frames, drop it; sent frames are parsed. */
class FakeSocket implements DiscoverySocket {
  readyState = 0;
  onopen: DiscoverySocket['onopen'] = null;
  onclose: DiscoverySocket['onclose'] = null;
  onmessage: DiscoverySocket['onmessage'] = null;
  onerror: DiscoverySocket['onerror'] = null;
  readonly sent: Record<string, unknown>[] = [];
  readonly sentText: string[] = [];
  closed = false;

  constructor(readonly url: string) {}

  send(data: string) {
    this.sentText.push(data);
    this.sent.push(JSON.parse(data) as Record<string, unknown>);
  }

  close() {
    this.closed = true;
    this.readyState = 2;
  }

  open() {
    this.readyState = 1;
    this.onopen?.(new Event('open'));
  }

  receive(frame: object | string) {
    const data = typeof frame === 'string' ? frame : JSON.stringify(frame);
    this.onmessage?.(new MessageEvent('message', { data }));
  }

  drop(reason = '') {
    this.readyState = 3;
    this.onclose?.(new CloseEvent('close', { reason }));
  }
}

function handlerSpies() {
  return {
    onConnected: vi.fn(),
    onDisconnected: vi.fn(),
    onReconnecting: vi.fn(),
    onChallenge: vi.fn(),
    onSignal: vi.fn(),
    onContactRequest: vi.fn(),
    onNetworkMap: vi.fn(),
    onIceServers: vi.fn(),
    onConnectResult: vi.fn(),
  } satisfies Required<DiscoveryHandlers>;
}

function setup(
  options: {
    geo?: GeoLocation | null;
    handlers?: DiscoveryHandlers;
    createSocket?: (url: string) => DiscoverySocket;
    defaultServerUrl?: string;
    deviceIds?: DeviceIdSource;
  } = {},
) {
  const sockets: FakeSocket[] = [];
  const handlers = options.handlers ?? handlerSpies();
  const client = new DiscoveryClient(LOCAL, 'Ada', handlers, options.geo ?? null, {
    createSocket:
      options.createSocket ??
      ((url) => {
        const socket = new FakeSocket(url);
        sockets.push(socket);
        return socket;
      }),
    defaultServerUrl: options.defaultServerUrl ?? DEFAULT,
    random: () => 0,
    ...(options.deviceIds ? { deviceIds: options.deviceIds } : {}),
  });
  const last = () => {
    const socket = sockets.at(-1);
    if (!socket) throw new Error('no socket opened');
    return socket;
  };
  return { client, handlers: handlers as ReturnType<typeof handlerSpies>, sockets, last };
}

/** A client registered with its server, its sent frames cleared. */
function registered(options: Parameters<typeof setup>[0] = {}) {
  const fixture = setup(options);
  fixture.client.connect();
  fixture.last().open();
  fixture.last().sent.length = 0;
  return fixture;
}

const urls = (sockets: FakeSocket[]) => sockets.map((socket) => socket.url);

let out: Record<'log' | 'warn' | 'error', ReturnType<typeof vi.spyOn>>;

beforeEach(() => {
  vi.useFakeTimers();
  out = {
    log: vi.spyOn(console, 'log').mockImplementation(() => {}),
    warn: vi.spyOn(console, 'warn').mockImplementation(() => {}),
    error: vi.spyOn(console, 'error').mockImplementation(() => {}),
  };
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

describe('DiscoveryClient connecting', () => {
  it('opens nothing until connect, then registers first on open and reports the server', () => {
    const { client, handlers, sockets, last } = setup({ geo: { lat: 48.1, lng: 11.6 } });
    expect(sockets).toHaveLength(0);
    client.connect();
    expect(out.log).toHaveBeenCalledWith('[discovery]', `connecting to ${DEFAULT}`);
    expect(client.state).toBe('connecting');
    last().open();
    expect(last().sentText[0]).toMatch(/^\{"type":"register",/);
    expect(last().sent).toEqual([
      {
        type: 'register',
        peerId: LOCAL,
        displayName: 'Ada',
        deviceId: expect.stringMatching(UUID),
        protocolVersion: 2,
        geo: { lat: 48.1, lng: 11.6 },
      },
    ]);
    expect(handlers.onConnected).toHaveBeenCalledWith(DEFAULT);
    expect(client.state).toBe('registered');
  });

  it('leaves `geo` out of the registration while no location is known', () => {
    const { client, last } = setup();
    client.connect();
    last().open();
    expect(last().sent[0]).not.toHaveProperty('geo');
  });

  it.each([
    ['no preferred server', null, DEFAULT],
    ['a preferred server in the list', 'wss://b.example.net', 'wss://b.example.net'],
    ['a preferred server no longer in the list', 'wss://gone.example.net', DEFAULT],
  ])('with %s connects to %s', (_name, preferred, expected) => {
    window.localStorage.setItem(
      KNOWN_SERVERS_KEY,
      JSON.stringify(['wss://a.example.net', 'wss://b.example.net']),
    );
    if (preferred) window.localStorage.setItem(PREFERRED_SERVER_KEY, preferred);
    const { client, last } = setup();
    client.connect();
    expect(last().url).toBe(expected);
  });

  it('warns and opens nothing when there is no server at all', () => {
    const { client, sockets } = setup({ defaultServerUrl: '' });
    client.connect();
    expect(sockets).toHaveLength(0);
    expect(out.warn).toHaveBeenCalledWith(
      '[discovery]',
      'no server URLs available, skipping connection',
    );
  });
});

describe('reconnectDelay', () => {
  it.each([
    [1, 1000],
    [2, 2000],
    [3, 4000],
    [4, 8000],
    [5, 16000],
    [6, 30000],
    [40, 30000],
  ])('waits for attempt %i %i ms plus 0 to 499 ms', (attempt, base) => {
    expect(reconnectDelay(attempt, () => 0)).toBe(base);
    expect(reconnectDelay(attempt, () => 0.9999)).toBe(base + 499);
  });
});

describe('DiscoveryClient reconnecting', () => {
  it('waits about 1, 2 and 4 s after three failed connects and 1 s again after an open', () => {
    const { client, handlers, sockets, last } = setup();
    client.connect();
    for (const [attempt, wait] of [
      [1, 1000],
      [2, 2000],
      [3, 4000],
    ] as const) {
      last().drop();
      expect(handlers.onReconnecting).toHaveBeenLastCalledWith(attempt);
      expect(client.state).toBe('waiting');
      const count = sockets.length;
      vi.advanceTimersByTime(wait - 1);
      expect(sockets).toHaveLength(count);
      vi.advanceTimersByTime(1);
      expect(sockets).toHaveLength(count + 1);
    }
    last().open();
    expect(client.reconnectAttempt).toBe(0);
    last().drop();
    expect(handlers.onReconnecting).toHaveBeenLastCalledWith(1);
    vi.advanceTimersByTime(1000);
    expect(sockets).toHaveLength(5);
    expect(handlers.onDisconnected).toHaveBeenCalledTimes(4);
  });

  it('tries the same server first, then moves through the list by a growing step', () => {
    const others = ['wss://a.example.net', 'wss://b.example.net', 'wss://c.example.net'];
    window.localStorage.setItem(KNOWN_SERVERS_KEY, JSON.stringify(others));
    const [a, b, c] = others;
    const { client, sockets, last } = setup();
    client.connect();
    for (let attempt = 1; attempt <= 4; attempt += 1) {
      last().drop();
      vi.advanceTimersByTime(reconnectDelay(attempt, () => 0));
    }
    expect(urls(sockets)).toEqual([DEFAULT, DEFAULT, a, c, b]);
    expect(out.log).toHaveBeenCalledWith('[discovery]', `will try ${c} (attempt #3)`);
  });

  it('goes back first to a server it was switched to, even one the list does not hold', () => {
    const { client, sockets, last } = setup();
    client.connectToServer('ws://127.0.0.1:9000');
    last().open();
    last().drop();
    vi.advanceTimersByTime(1000);
    last().drop();
    vi.advanceTimersByTime(2000);
    expect(urls(sockets)).toEqual(['ws://127.0.0.1:9000', 'ws://127.0.0.1:9000', DEFAULT]);
  });

  it('treats a socket that cannot even be created as a failed attempt', () => {
    const handlers = handlerSpies();
    const created: string[] = [];
    const { client } = setup({
      handlers,
      createSocket: (url) => {
        created.push(url);
        throw new SyntaxError('bad url');
      },
    });
    client.connect();
    expect(handlers.onDisconnected).toHaveBeenCalledTimes(1);
    expect(handlers.onReconnecting).toHaveBeenCalledWith(1);
    vi.advanceTimersByTime(1000);
    expect(created).toEqual([DEFAULT, DEFAULT]);
  });

  it('keeps reconnecting when a handler throws', () => {
    const handlers = handlerSpies();
    handlers.onDisconnected.mockImplementation(() => {
      throw new Error('view gone');
    });
    const { client, sockets, last } = setup({ handlers });
    client.connect();
    last().drop();
    vi.advanceTimersByTime(1000);
    expect(sockets).toHaveLength(2);
    expect(out.error).toHaveBeenCalledWith(
      '[discovery]',
      'onDisconnected handler failed:',
      expect.any(Error),
    );
  });
});

describe('DiscoveryClient liveness', () => {
  it('closes a server that never pings every 40 s, even while registered', () => {
    const { client, handlers, sockets, last } = setup();
    client.connect();
    for (let round = 0; round < 2; round += 1) {
      const socket = last();
      socket.open();
      vi.advanceTimersByTime(HEARTBEAT_TIMEOUT_MS - 1);
      expect(socket.closed).toBe(false);
      vi.advanceTimersByTime(1);
      expect(socket.closed).toBe(true);
      expect(handlers.onDisconnected).toHaveBeenCalledTimes(round + 1);
      vi.advanceTimersByTime(1000);
    }
    expect(sockets).toHaveLength(3);
    expect(out.warn).toHaveBeenCalledWith('[discovery]', 'heartbeat timeout, closing');
  });

  it('answers each ping with a pong and restarts the deadline', () => {
    const { last } = registered();
    vi.advanceTimersByTime(30_000);
    last().receive({ type: 'ping' });
    expect(last().sent).toEqual([{ type: 'pong' }]);
    vi.advanceTimersByTime(HEARTBEAT_TIMEOUT_MS - 1);
    expect(last().closed).toBe(false);
    vi.advanceTimersByTime(1);
    expect(last().closed).toBe(true);
  });

  it('gives up on a socket that never opens after 40 s', () => {
    const { client, handlers, last } = setup();
    client.connect();
    vi.advanceTimersByTime(HEARTBEAT_TIMEOUT_MS);
    expect(last().closed).toBe(true);
    expect(handlers.onReconnecting).toHaveBeenCalledWith(1);
  });
});

describe('DiscoveryClient switching and stopping', () => {
  it('switches servers at once without events from the old socket', () => {
    const { client, handlers, sockets, last } = registered();
    const old = last();
    client.connectToServer('wss://b.example.net/ignored');
    expect(old.closed).toBe(true);
    expect(old.onclose).toBeNull();
    expect(old.onmessage).toBeNull();
    expect(handlers.onDisconnected).not.toHaveBeenCalled();
    expect(last().url).toBe('wss://b.example.net/ignored');
    last().open();
    expect(handlers.onConnected).toHaveBeenLastCalledWith('wss://b.example.net/ignored');
    vi.advanceTimersByTime(HEARTBEAT_TIMEOUT_MS - 1);
    expect(sockets).toHaveLength(2);
  });

  it('cancels a pending reconnect when switching', () => {
    const { client, sockets, last } = setup();
    client.connect();
    last().drop();
    client.connectToServer('wss://b.example.net');
    vi.advanceTimersByTime(HEARTBEAT_TIMEOUT_MS - 1);
    expect(urls(sockets)).toEqual([DEFAULT, 'wss://b.example.net']);
  });

  it.each([
    ['registered', true],
    ['waiting', false],
  ])('stops for good when disconnected while %s', (_state, open) => {
    const { client, handlers, sockets, last } = setup();
    client.connect();
    if (open) last().open();
    else last().drop();
    const disconnects = handlers.onDisconnected.mock.calls.length;
    client.disconnect();
    expect(last().closed).toBe(open);
    expect(handlers.onDisconnected).toHaveBeenCalledTimes(open ? disconnects + 1 : disconnects);
    vi.advanceTimersByTime(10 * 60_000);
    expect(sockets).toHaveLength(1);
    expect(client.state).toBe('stopped');
  });

  it('connects again after a disconnect when asked', () => {
    const { client, sockets } = registered();
    client.disconnect();
    client.connect();
    expect(sockets).toHaveLength(2);
  });
});

describe('DiscoveryClient outgoing frames', () => {
  it('drops frames silently while the socket is not open', () => {
    const { client, last } = setup();
    client.connectToPeer(REMOTE);
    client.connect();
    client.sendSignal(REMOTE, { type: 'offer', sdp: 'v=0' });
    client.sendContactRequest(REMOTE, 'Ada');
    expect(last().sent).toEqual([]);
  });

  it('sends each operation as its frame while open', () => {
    const { client, last } = registered();
    const candidate = {
      type: 'ice-candidate' as const,
      candidate: 'c',
      sdpMid: '0',
      sdpMLineIndex: 0,
    };
    client.connectToPeer(REMOTE);
    client.sendSignal(REMOTE, candidate);
    client.sendSignal(REMOTE, candidate, 'dev-2');
    client.sendContactRequest(REMOTE, 'Ada');
    client.sendChallengeResponse('AB'.repeat(64));
    expect(last().sent).toEqual([
      { type: 'connect-to-peer', targetPeerId: REMOTE },
      { type: 'signal', targetPeerId: REMOTE, payload: candidate },
      { type: 'signal', targetPeerId: REMOTE, targetDeviceId: 'dev-2', payload: candidate },
      { type: 'contact-request', targetPeerId: REMOTE, displayName: 'Ada' },
      { type: 'challenge-response', signature: 'ab'.repeat(64) },
    ]);
  });

  it('warns and sends nothing when a frame would be too large', () => {
    const { client, last } = registered();
    client.sendSignal(REMOTE, { type: 'offer', sdp: 'x'.repeat(MAX_SIGNALING_FRAME_CHARS) });
    expect(last().sent).toEqual([]);
    expect(out.warn).toHaveBeenCalledWith(
      '[discovery]',
      'outgoing signaling message too large, dropping',
    );
  });

  it('announces a new location while open and registers with it later', () => {
    const { client, last } = registered();
    client.updateGeo(null);
    client.updateGeo({ lat: 1, lng: 2 });
    expect(last().sent).toEqual([{ type: 'geo-update', geo: { lat: 1, lng: 2 } }]);
    last().drop();
    client.updateGeo({ lat: 3, lng: 4 });
    vi.advanceTimersByTime(1000);
    last().open();
    expect(last().sent[0]).toMatchObject({ type: 'register', geo: { lat: 3, lng: 4 } });
  });

  it('registers again without a position when one was announced and is forgotten', () => {
    const { client, sockets, last } = registered({ geo: { lat: 1, lng: 2 } });
    client.forgetGeo();
    expect(sockets).toHaveLength(2);
    expect(sockets[0]?.url).toBe(last().url);
    last().open();
    expect(last().sent[0]).toMatchObject({ type: 'register' });
    expect(last().sent[0]).not.toHaveProperty('geo');
    client.forgetGeo();
    expect(sockets).toHaveLength(2);
  });
});

describe('DiscoveryClient incoming frames', () => {
  const offer = { type: 'offer', sdp: 'v=0' };
  const topology = { servers: [], peers: [] };
  it.each([
    ['signal', { fromPeerId: REMOTE, payload: offer }, 'onSignal', [REMOTE, offer, '']],
    [
      'signal',
      { fromPeerId: REMOTE, fromDeviceId: 'dev-2', payload: offer },
      'onSignal',
      [REMOTE, offer, 'dev-2'],
    ],
    [
      'contact-request',
      { fromPeerId: REMOTE, displayName: 'Bo' },
      'onContactRequest',
      [REMOTE, 'Bo'],
    ],
    ['challenge', { nonce: 'aa'.repeat(48) }, 'onChallenge', ['aa'.repeat(48)]],
    ['network-map', { topology }, 'onNetworkMap', [topology]],
    ['ice-servers', { servers: [{ urls: 'stun:s' }] }, 'onIceServers', [[{ urls: 'stun:s' }]]],
    [
      'connect-result',
      { targetPeerId: REMOTE, connected: 1 },
      'onConnectResult',
      [{ targetPeerId: REMOTE, connected: true, deviceId: '' }],
    ],
    [
      'connect-result',
      { targetPeerId: REMOTE, connected: true, deviceId: 'dev-2' },
      'onConnectResult',
      [{ targetPeerId: REMOTE, connected: true, deviceId: 'dev-2' }],
    ],
  ] as const)('hands a valid "%s" to its handler', (type, fields, handler, args) => {
    const { handlers, last } = registered();
    last().receive({ type, ...fields });
    expect(handlers[handler]).toHaveBeenCalledWith(...args);
  });

  it('drops invalid frames with their warning and raises nothing', () => {
    const { handlers, last } = registered();
    last().receive({ type: 'signal', fromPeerId: REMOTE, payload: { type: 'ice-candidate' } });
    last().receive({ type: 'challenge' });
    last().receive('x'.repeat(MAX_SIGNALING_FRAME_CHARS + 1));
    last().receive('{oops');
    for (const spy of Object.values(handlers)) {
      if (spy !== handlers.onConnected) expect(spy).not.toHaveBeenCalled();
    }
    expect(out.warn.mock.calls).toEqual([
      ['[discovery]', 'invalid signal payload'],
      ['[discovery]', 'invalid challenge payload'],
      ['[discovery]', 'rejected oversized signaling message'],
    ]);
    expect(out.error).toHaveBeenCalledWith(
      '[discovery]',
      'failed to parse server message:',
      expect.any(SyntaxError),
    );
  });

  it('logs the text of an "error" frame at error level', () => {
    const { last } = registered();
    last().receive({ type: 'error', message: 'rate limited' });
    expect(out.error).toHaveBeenCalledWith('[discovery]', 'server error:', 'rate limited');
  });
});

describe('answerChallenge', () => {
  const signature = 'CD'.repeat(64);

  it('signs the nonce with sign_key_exchange and sends the signature back', async () => {
    const core = new FakeCore({ sign_key_exchange: signature });
    const { client, last } = registered();
    expect(await answerChallenge(client, 'aa'.repeat(48))).toBe(true);
    expect(core.calls).toEqual([
      { command: 'sign_key_exchange', args: { x25519PublicHex: 'aa'.repeat(48) } },
    ]);
    expect(last().sent).toEqual([{ type: 'challenge-response', signature: 'cd'.repeat(64) }]);
  });

  it('logs "failed to sign challenge:" under "auth" and sends nothing when signing fails', async () => {
    new FakeCore({ sign_key_exchange: coreFails('invalid x25519 public key hex: bad digit') });
    const { client, last } = registered();
    expect(await answerChallenge(client, 'zz')).toBe(false);
    expect(last().sent).toEqual([]);
    expect(out.error).toHaveBeenCalledWith(
      '[auth]',
      'failed to sign challenge:',
      expect.objectContaining({ message: 'invalid x25519 public key hex: bad digit' }),
    );
  });

  it('sends nothing when the socket that was challenged is gone', async () => {
    const answer = deferred<string>();
    new FakeCore({ sign_key_exchange: () => answer.promise });
    const { client, last } = registered();
    const pending = answerChallenge(client, 'aa'.repeat(48));
    client.connectToServer('wss://b.example.net');
    last().open();
    last().sent.length = 0;
    answer.resolve(signature);
    expect(await pending).toBe(false);
    expect(last().sent).toEqual([]);
  });
});

describe('DiscoveryClient device ID', () => {
  function counting() {
    let n = 1;
    return { current: () => `device-${n}`, renew: vi.fn(() => `device-${++n}`) };
  }

  it('a live connection replaced by a newer one draws a new device ID, warns and registers with it', () => {
    const deviceIds = counting();
    const { client, handlers, sockets, last } = registered({ deviceIds });
    last().drop(REPLACED_CLOSE_REASON);
    expect(out.warn).toHaveBeenCalledWith(
      '[discovery]',
      'another installation used this device ID',
    );
    expect(handlers.onDisconnected).toHaveBeenCalledOnce();
    expect(client.deviceId).toBe('device-2');
    vi.advanceTimersByTime(RECONNECT_BASE_DELAY_MS);
    expect(sockets).toHaveLength(2);
    last().open();
    expect(last().sent[0]).toMatchObject({ type: 'register', deviceId: 'device-2' });
  });

  it.each([
    ['another close reason', 'going away', true],
    ['the same reason before registering', REPLACED_CLOSE_REASON, false],
  ])('keeps its device ID on %s', (_name, reason, opened) => {
    const deviceIds = counting();
    const { client, last } = setup({ deviceIds });
    client.connect();
    if (opened) last().open();
    last().drop(reason);
    expect(deviceIds.renew).not.toHaveBeenCalled();
    expect(client.deviceId).toBe('device-1');
  });
});
