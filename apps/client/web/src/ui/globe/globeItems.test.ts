import { describe, expect, it } from 'vitest';
import type { NetworkTopology, TopologyPeer, TopologyServer } from '../../network/discoveryFrames';
import {
  buildGlobeItems,
  easeOutCubic,
  escapeHtml,
  flightPoint,
  MAX_FEDERATION_ARCS,
  ownOffset,
  type GlobeArc,
  type ServerMarker,
} from './globeItems';

const ME = 'f'.repeat(63) + '1';

const server = (url: string, geo: TopologyServer['geo'], peerCount = 1): TopologyServer => ({
  url,
  peerCount,
  geo,
});

const me = (geo: TopologyPeer['geo'], serverUrl = 'ws://a'): TopologyPeer => ({
  peerId: ME,
  displayName: 'ada',
  fingerprint: 'ff0001',
  serverUrl,
  geo,
});

const map = (servers: TopologyServer[], peers: TopologyPeer[] = []): NetworkTopology => ({
  servers,
  peers,
});

/** Reference hash with exact integers, truncated to 32 bits after every step. */
function referenceOffset(peerId: string) {
  let h = 0n;
  for (const c of peerId) h = BigInt.asIntN(32, 31n * h + BigInt(c.charCodeAt(0)));
  const n = Number(h);
  return { dLat: ((n & 255) / 255 - 0.5) * 0.5, dLng: (((n >> 8) & 255) / 255 - 0.5) * 0.5 };
}

const federation = (arcs: readonly GlobeArc[]) => arcs.filter((a) => a.kind === 'federation');
const servers = (items: ReturnType<typeof buildGlobeItems>) =>
  items.markers.filter((m): m is ServerMarker => m.kind === 'server');

describe('ownOffset', () => {
  it.each([
    ['a', { dLat: (97 / 255 - 0.5) * 0.5, dLng: -0.25 }],
    ['ab', { dLat: (33 / 255 - 0.5) * 0.5, dLng: (12 / 255 - 0.5) * 0.5 }],
  ])('hashes %s', (peerId, expected) => {
    expect(ownOffset(peerId)).toEqual(expected);
  });

  it.each([ME, 'a'.repeat(64), '0123456789abcdef'.repeat(4), 'z'])(
    'wraps like a signed 32-bit integer and stays within a quarter degree: %s',
    (peerId) => {
      const offset = ownOffset(peerId);
      expect(offset).toEqual(referenceOffset(peerId));
      expect(Math.abs(offset.dLat)).toBeLessThanOrEqual(0.25);
      expect(Math.abs(offset.dLng)).toBeLessThanOrEqual(0.25);
    },
  );
});

describe('buildGlobeItems', () => {
  it('draws two markers and one federation arc for two positioned servers among five', () => {
    const items = buildGlobeItems(
      map([
        server('ws://a', { lat: 10, lng: 20 }),
        server('ws://b', null),
        server('wss://c', { lat: -30, lng: 40 }, 7),
        server('ws://d', null),
        server('ws://e', null),
      ]),
      ME,
    );
    expect(servers(items).map((m) => [m.url, m.label])).toEqual([
      ['ws://a', 'a (1 peers)'],
      ['wss://c', 'c (7 peers)'],
    ]);
    expect(items.arcs).toEqual([
      { kind: 'federation', startLat: 10, startLng: 20, endLat: -30, endLng: 40 },
    ]);
  });

  it('places the own dot beside its position with a link arc to its server', () => {
    const items = buildGlobeItems(
      map([server('ws://a', { lat: 10, lng: 20 })], [me({ lat: 48.9, lng: 2.4 })]),
      ME,
    );
    const { dLat, dLng } = ownOffset(ME);
    const own = items.markers.find((m) => m.kind === 'own');
    expect(own).toEqual({
      kind: 'own',
      peerId: ME,
      lat: 48.9 + dLat,
      lng: 2.4 + dLng,
      label: 'ada (ff0001)',
    });
    expect(items.arcs).toEqual([
      { kind: 'link', startLat: 48.9 + dLat, startLng: 2.4 + dLng, endLat: 10, endLng: 20 },
    ]);
  });

  it('draws no other peer and no link to a server without a position', () => {
    const other: TopologyPeer = { ...me({ lat: 1, lng: 1 }), peerId: 'e'.repeat(64) };
    const items = buildGlobeItems(
      map([server('ws://a', null)], [other, me({ lat: 5, lng: 5 })]),
      ME,
    );
    expect(items.markers.map((m) => m.kind)).toEqual(['own']);
    expect(items.arcs).toEqual([]);
  });

  it.each<[string, NetworkTopology, { lat: number; lng: number } | null]>([
    [
      'the own position when it has one',
      map([server('ws://a', { lat: 10, lng: 20 })], [me({ lat: 48.9, lng: 2.4 })]),
      { lat: 48.9, lng: 2.4 },
    ],
    [
      'its server when the own entry has no position',
      map(
        [server('ws://x', { lat: 1, lng: 1 }), server('ws://a', { lat: 10, lng: 20 })],
        [me(null)],
      ),
      { lat: 10, lng: 20 },
    ],
    [
      'its server when the own position is out of range',
      map([server('ws://a', { lat: 10, lng: 20 })], [me({ lat: 95, lng: 2 })]),
      { lat: 10, lng: 20 },
    ],
    [
      'the first positioned server without an own entry',
      map([server('ws://x', null), server('ws://y', { lat: -5, lng: 7 })]),
      { lat: -5, lng: 7 },
    ],
    ['nothing without any position', map([server('ws://x', null)], [me(null)]), null],
  ])('aims the camera at %s', (_name, topology, expected) => {
    expect(buildGlobeItems(topology, ME).target).toEqual(expected);
  });

  it.each([
    ['a latitude of 95', { lat: 95, lng: 0 }],
    ['a longitude below -180', { lat: 0, lng: -180.5 }],
    ['an infinite latitude (1e999 in JSON)', { lat: Infinity, lng: 0 }],
    ['a NaN longitude', { lat: 0, lng: Number.NaN }],
  ])('drops a server with %s', (_name, geo) => {
    const items = buildGlobeItems(
      map([server('ws://bad', geo), server('ws://ok', { lat: 0, lng: 0 })]),
      ME,
    );
    expect(servers(items).map((m) => m.url)).toEqual(['ws://ok']);
    expect(items.arcs).toEqual([]);
  });

  it('escapes every label, so hostile names show as text', () => {
    const items = buildGlobeItems(
      map(
        [server('wss://<img src=x onerror=alert(1)>', { lat: 1, lng: 1 }, 2)],
        [{ ...me({ lat: 2, lng: 2 }), displayName: `<b>"Eve" & 'co'</b>`, fingerprint: '<i>' }],
      ),
      ME,
    );
    expect(items.markers.map((m) => m.label)).toEqual([
      '&lt;img src=x onerror=alert(1)&gt; (2 peers)',
      '&lt;b&gt;&quot;Eve&quot; &amp; &#39;co&#39;&lt;/b&gt; (&lt;i&gt;)',
    ]);
  });
});

describe('federation arcs', () => {
  const grid = (n: number) =>
    Array.from({ length: n }, (_, i) =>
      server(`ws://s${i}`, { lat: (i % 170) - 85, lng: (i % 350) - 175 }),
    );

  it('joins every pair while at most 32 servers have positions', () => {
    const arcs = federation(buildGlobeItems(map(grid(32)), ME).arcs);
    expect(arcs).toHaveLength((32 * 31) / 2);
    const pairs = new Set(arcs.map((a) => `${a.startLat},${a.startLng}>${a.endLat},${a.endLng}`));
    expect(pairs.size).toBe(arcs.length);
  });

  it.each([
    [33, 32],
    [5000, MAX_FEDERATION_ARCS],
  ])('beyond 32, runs from the connected server only (%i servers)', (n, expected) => {
    const list = grid(n);
    const hub = list[20]!;
    const arcs = federation(buildGlobeItems(map(list, [me(null, hub.url)]), ME).arcs);
    expect(arcs).toHaveLength(expected);
    for (const a of arcs) expect([a.startLat, a.startLng]).toEqual([hub.geo!.lat, hub.geo!.lng]);
    expect(arcs.some((a) => a.endLat === hub.geo!.lat && a.endLng === hub.geo!.lng)).toBe(false);
  });

  it('builds the largest map: 5,000 servers and 5,000 peers', () => {
    const peers = Array.from({ length: 4999 }, (_, i) => ({
      ...me({ lat: 1, lng: 1 }),
      peerId: i.toString(16).padStart(64, '0'),
    }));
    const items = buildGlobeItems(
      map(grid(5000), [...peers, me({ lat: 3, lng: 3 }, 'ws://s7')]),
      ME,
    );
    expect(servers(items)).toHaveLength(5000);
    expect(items.markers.filter((m) => m.kind === 'own')).toHaveLength(1);
    expect(items.arcs).toHaveLength(MAX_FEDERATION_ARCS + 1);
  });
});

describe('flight', () => {
  const from = { lat: 0, lng: 170, altitude: 2.5 };

  it.each([
    ['a short hop across the date line', -170, 20],
    ['the long way round rather than westward', 150, 340],
    ['no turn when already there', 170, 0],
  ])('moves eastward: %s', (_name, targetLng, delta) => {
    expect(flightPoint(from, { lat: 0, lng: targetLng }, 1).lng).toBeCloseTo(170 + delta, 9);
  });

  it('eases out from the start to the target at altitude 0.8', () => {
    const to = { lat: 40, lng: -170 };
    expect(flightPoint(from, to, 0)).toEqual(from);
    const half = flightPoint(from, to, 0.5);
    expect(easeOutCubic(0.5)).toBe(0.875);
    expect(half.lat).toBeCloseTo(35, 9);
    expect(half.lng).toBeCloseTo(170 + 20 * 0.875, 9);
    expect(half.altitude).toBeCloseTo(2.5 - 1.7 * 0.875, 9);
    expect(flightPoint(from, to, 1)).toEqual({ lat: 40, lng: 190, altitude: 0.8 });
  });
});

describe('escapeHtml', () => {
  it('leaves nothing a tooltip would read as markup', () => {
    expect(escapeHtml(`<a href="x" onclick='y'>&amp;</a>`)).toBe(
      '&lt;a href=&quot;x&quot; onclick=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;',
    );
  });
});
