// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  MAX_MAP_ENTRIES,
  MAX_SIGNALING_FRAME_CHARS,
  decodeServerFrame,
  encodeClientFrame,
  parseTopology,
} from './discoveryFrames';

const PEER = 'ab'.repeat(32);
const frame = (value: object) => JSON.stringify(value);

const server = { url: 'wss://a.example.net', peerCount: 3, geo: { lat: 52.5, lng: 13.4 } };
const peer = {
  peerId: PEER,
  displayName: 'Ada',
  fingerprint: PEER.slice(-6),
  serverUrl: 'wss://a.example.net',
  geo: null,
};
const map = (topology: object) => frame({ type: 'network-map', topology });
const offer = { type: 'offer', sdp: 'v=0' };
const LONGEST_ID = 'd'.repeat(128);
const BAD_DEVICE_IDS: [string, unknown][] = [
  ['empty', ''],
  ['129 characters', 'd'.repeat(129)],
  ['a number', 7],
  ['null', null],
];

describe('decodeServerFrame', () => {
  it.each([
    [
      'an offer from a server that names no devices',
      { type: 'signal', fromPeerId: PEER, payload: { type: 'offer', sdp: 'v=0' } },
      {
        type: 'signal',
        fromPeerId: PEER,
        fromDeviceId: '',
        payload: { type: 'offer', sdp: 'v=0' },
      },
    ],
    [
      'an offer from one device, of the longest ID',
      { type: 'signal', fromPeerId: PEER, fromDeviceId: LONGEST_ID, payload: offer },
      { type: 'signal', fromPeerId: PEER, fromDeviceId: LONGEST_ID, payload: offer },
    ],
    [
      'an ICE candidate with null position fields, extra fields dropped',
      {
        type: 'signal',
        fromPeerId: PEER,
        payload: { type: 'ice-candidate', candidate: 'c', sdpMid: null, sdpMLineIndex: null, x: 1 },
      },
      {
        type: 'signal',
        fromPeerId: PEER,
        fromDeviceId: '',
        payload: { type: 'ice-candidate', candidate: 'c', sdpMid: null, sdpMLineIndex: null },
      },
    ],
    [
      'a contact request',
      { type: 'contact-request', fromPeerId: PEER, displayName: 'Ada' },
      { type: 'contact-request', fromPeerId: PEER, displayName: 'Ada' },
    ],
    ['a challenge', { type: 'challenge', nonce: 'ff00' }, { type: 'challenge', nonce: 'ff00' }],
    ['a ping', { type: 'ping', at: 5 }, { type: 'ping' }],
    [
      'a network map, versions kept where given',
      {
        type: 'network-map',
        topology: { servers: [server, { ...server, geo: null, version: '1.2.0' }], peers: [peer] },
      },
      {
        type: 'network-map',
        topology: { servers: [server, { ...server, geo: null, version: '1.2.0' }], peers: [peer] },
      },
    ],
    [
      'ICE servers as they come',
      { type: 'ice-servers', servers: [{ urls: 'stun:s.example.net' }, 'odd'] },
      { type: 'ice-servers', servers: [{ urls: 'stun:s.example.net' }, 'odd'] },
    ],
    [
      'a connect result whose `connected` is the text "no"',
      { type: 'connect-result', targetPeerId: PEER, connected: 'no', reason: 'offline' },
      {
        type: 'connect-result',
        targetPeerId: PEER,
        connected: true,
        deviceId: '',
        reason: 'offline',
      },
    ],
    [
      'a connect result without `connected` and a reason that is not text',
      { type: 'connect-result', targetPeerId: PEER, reason: 404 },
      { type: 'connect-result', targetPeerId: PEER, connected: false, deviceId: '' },
    ],
    [
      'a connect result naming a device',
      { type: 'connect-result', targetPeerId: PEER, connected: true, deviceId: 'd1' },
      { type: 'connect-result', targetPeerId: PEER, connected: true, deviceId: 'd1' },
    ],
    ['an error', { type: 'error', message: 'slow down' }, { type: 'error', message: 'slow down' }],
  ])('accepts %s', (_name, input, expected) => {
    expect(decodeServerFrame(frame(input))).toEqual({ kind: 'frame', frame: expected });
  });

  const candidate = { type: 'ice-candidate', candidate: 'c', sdpMid: '0', sdpMLineIndex: 0 };
  it.each([
    ['a signal without a sender', { type: 'signal', payload: { type: 'answer', sdp: '' } }],
    ['a signal of an unknown type', { type: 'signal', fromPeerId: PEER, payload: { type: 'bye' } }],
    ['an offer without SDP text', { type: 'signal', fromPeerId: PEER, payload: { type: 'offer' } }],
    [
      'a candidate whose sdpMid is missing',
      { type: 'signal', fromPeerId: PEER, payload: { ...candidate, sdpMid: undefined } },
    ],
    [
      'a candidate whose sdpMLineIndex is not a whole number',
      { type: 'signal', fromPeerId: PEER, payload: { ...candidate, sdpMLineIndex: 0.5 } },
    ],
    ...BAD_DEVICE_IDS.map(([name, fromDeviceId]): [string, object] => [
      `a signal whose device ID is ${name}`,
      { type: 'signal', fromPeerId: PEER, fromDeviceId, payload: offer },
    ]),
  ])('drops %s with "invalid signal payload"', (_name, input) => {
    expect(decodeServerFrame(frame(input))).toEqual({
      kind: 'dropped',
      level: 'warn',
      text: 'invalid signal payload',
    });
  });

  it.each([
    [
      'a contact request without a name',
      { type: 'contact-request', fromPeerId: PEER },
      'contact-request',
    ],
    ['a challenge whose nonce is a number', { type: 'challenge', nonce: 12 }, 'challenge'],
  ])('drops %s with its warning', (_name, input, what) => {
    expect(decodeServerFrame(frame(input))).toMatchObject({
      kind: 'dropped',
      text: `invalid ${what} payload`,
    });
  });

  it.each([
    ['no peers', { servers: [] }],
    [
      'a server geo with text numbers',
      { servers: [{ ...server, geo: { lat: '1', lng: 2 } }], peers: [] },
    ],
    ['a server version that is null', { servers: [{ ...server, version: null }], peers: [] }],
    ['a peer whose geo is missing', { servers: [], peers: [{ ...peer, geo: undefined }] }],
    ['a peer without a fingerprint', { servers: [], peers: [{ ...peer, fingerprint: 6 }] }],
  ])('drops a network map with %s', (_name, topology) => {
    expect(decodeServerFrame(map(topology))).toMatchObject({
      kind: 'dropped',
      text: 'invalid network-map payload',
    });
  });

  it.each([
    ['ICE servers that are not an array', frame({ type: 'ice-servers', servers: {} })],
    ['a connect result without a target', frame({ type: 'connect-result', connected: true })],
    ...BAD_DEVICE_IDS.map(([name, deviceId]): [string, string] => [
      `a connect result whose device ID is ${name}`,
      frame({ type: 'connect-result', targetPeerId: PEER, connected: true, deviceId }),
    ]),
    ['an error without a message', frame({ type: 'error', message: { code: 1 } })],
    ['an unknown type', frame({ type: 'welcome' })],
    ['JSON that is not an object', '[{"type":"ping"}]'],
    ['JSON null', 'null'],
    ['a binary frame', new ArrayBuffer(4)],
  ])('ignores %s quietly', (_name, data) => {
    expect(decodeServerFrame(data)).toEqual({ kind: 'ignored' });
  });

  it('accepts a frame of exactly the size limit and drops one character more', () => {
    const ping = frame({ type: 'ping' });
    const atLimit = ping + ' '.repeat(MAX_SIGNALING_FRAME_CHARS - ping.length);
    expect(decodeServerFrame(atLimit)).toEqual({ kind: 'frame', frame: { type: 'ping' } });
    expect(decodeServerFrame(`${atLimit} `)).toEqual({
      kind: 'dropped',
      level: 'warn',
      text: 'rejected oversized signaling message',
    });
  });

  it('drops text that is not JSON with the parser error at error level', () => {
    expect(decodeServerFrame('{"type":')).toEqual({
      kind: 'dropped',
      level: 'error',
      text: 'failed to parse server message:',
      detail: expect.any(SyntaxError),
    });
  });
});

describe('parseTopology', () => {
  // A frame cannot carry this many entries; the bound holds for maps from any source.
  it('takes at most the most entries of each kind', () => {
    const servers = Array(MAX_MAP_ENTRIES).fill(server);
    const peers = Array(MAX_MAP_ENTRIES).fill(peer);
    expect(parseTopology({ servers, peers })?.peers).toHaveLength(MAX_MAP_ENTRIES);
    expect(parseTopology({ servers: [...servers, server], peers })).toBeNull();
    expect(parseTopology({ servers, peers: [...peers, peer] })).toBeNull();
  });
});

describe('encodeClientFrame', () => {
  it('writes `type` first', () => {
    expect(encodeClientFrame({ type: 'connect-to-peer', targetPeerId: PEER })).toBe(
      `{"type":"connect-to-peer","targetPeerId":"${PEER}"}`,
    );
  });

  it('refuses a frame longer than the size limit', () => {
    const overhead = frame({ type: 'contact-request', targetPeerId: PEER, displayName: '' }).length;
    const name = (extra: number) => 'n'.repeat(MAX_SIGNALING_FRAME_CHARS - overhead + extra);
    const encode = (displayName: string) =>
      encodeClientFrame({ type: 'contact-request', targetPeerId: PEER, displayName });
    expect(encode(name(0))).toHaveLength(MAX_SIGNALING_FRAME_CHARS);
    expect(encode(name(1))).toBeNull();
  });
});
