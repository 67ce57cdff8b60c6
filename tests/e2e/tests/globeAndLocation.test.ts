// The network map on the globe, in a browser with WebGL drawn on the CPU. The discovery server
// has a position and two positioned neighbours; nothing outside this machine is reachable.
// Alice's empty state draws the earth with its land, the three servers and the arcs between
// them; hovering her server shows its label and clicking it opens Node Info; the page asks
// nothing of anyone but its host and the discovery server. Her location stays hers until she
// shares it in the settings: before, no geolocation call and no position in the map; after,
// the position emulated by the browser reaches the server rounded, and her blue dot shows.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { Locator, Page } from 'playwright-core';
import { DISCOVERY_PORT, DISCOVERY_URL } from '../lib/discoveryServer.js';
import { requireTestNamespace } from '../lib/sandbox.js';
import { inScene } from '../lib/scene.js';
import { createIdentity } from '../lib/screens.js';

const PASSWORD = 'Meridian-Atlas-64';
const SERVER_GEO = { lat: 50, lng: 10 };
const NEIGHBOURS = ['ws://198.51.100.7:8787,40.4,-3.7', 'ws://203.0.113.9:8787,59.3,18.1'];
const EMULATED = { latitude: 48.85661, longitude: 2.35222 };
const SHARED = { lat: 48.9, lng: 2.4 };
const GLOBE_LABEL = 'Network topology globe showing connected nodes and peers';

const CANVAS_ONLY = '*, *::before, *::after { background: transparent !important; }';

/** Pixels of the drawn globe, counted by what their colour shows. */
interface PixelCounts {
  total: number;
  drawn: number;
  land: number;
  ocean: number;
  server: number;
  arc: number;
  own: number;
  /** The middle of the server pixels nearest the image's centre, in image pixels. */
  serverNearCentre: { x: number; y: number } | null;
}

/**
 * Counts the globe's pixels from a screenshot of it, decoded in the page: the canvas's own
 * buffer is cleared after each frame, a screenshot holds what was shown.
 */
async function countPixels(page: Page, globe: Locator): Promise<PixelCounts> {
  // The page's own backgrounds are made transparent, so only what the canvas drew is left.
  const clip = (await globe.boundingBox())!;
  const shot = await page.screenshot({ clip, omitBackground: true, style: CANVAS_ONLY });
  const png = shot.toString('base64');
  return page.evaluate(async (data) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d')!;
    context.drawImage(bitmap, 0, 0);
    const { data: rgba, width, height } = context.getImageData(0, 0, bitmap.width, bitmap.height);
    const counts = {
      total: width * height,
      drawn: 0,
      land: 0,
      ocean: 0,
      server: 0,
      arc: 0,
      own: 0,
    };
    const serverPixels: { x: number; y: number }[] = [];
    for (let i = 0; i < rgba.length; i += 4) {
      const [r, g, b, a] = [rgba[i]!, rgba[i + 1]!, rgba[i + 2]!, rgba[i + 3]!];
      if (a === 0) continue;
      counts.drawn += 1;
      const grey = Math.max(r, g, b) - Math.min(r, g, b) < 24;
      if (grey && r >= 120) counts.land += 1;
      else if (grey && r >= 40) counts.ocean += 1;
      else if (g > 150 && g - r > 70 && g - b > 40) {
        counts.server += 1;
        serverPixels.push({ x: (i / 4) % width, y: Math.floor(i / 4 / width) });
      } else if (r > 170 && r - b > 110 && g > 90 && g < 200) counts.arc += 1;
      else if (b > 170 && b - r > 90 && b - g > 40) counts.own += 1;
    }
    // The cluster nearest the centre: the pixels within 12 px of the nearest one.
    let serverNearCentre: { x: number; y: number } | null = null;
    if (serverPixels.length > 0) {
      const centre = { x: width / 2, y: height / 2 };
      const nearest = serverPixels.reduce((best, p) =>
        Math.hypot(p.x - centre.x, p.y - centre.y) <
        Math.hypot(best.x - centre.x, best.y - centre.y)
          ? p
          : best,
      );
      const cluster = serverPixels.filter(
        (p) => Math.hypot(p.x - nearest.x, p.y - nearest.y) <= 12,
      );
      serverNearCentre = {
        x: cluster.reduce((sum, p) => sum + p.x, 0) / cluster.length,
        y: cluster.reduce((sum, p) => sum + p.y, 0) / cluster.length,
      };
    }
    return { ...counts, serverNearCentre };
  }, png);
}

/** Waits until a screenshot of the globe satisfies `ready` (the flight and markers settle). */
async function waitForPixels(
  page: Page,
  globe: Locator,
  ready: (counts: PixelCounts) => boolean,
  what: string,
): Promise<PixelCounts> {
  const deadline = Date.now() + 30_000;
  let counts = await countPixels(page, globe);
  while (!ready(counts)) {
    if (Date.now() > deadline) {
      throw new Error(`globe never showed ${what}: ${JSON.stringify(counts)}`);
    }
    await page.waitForTimeout(500);
    counts = await countPixels(page, globe);
  }
  return counts;
}

interface MapEntry {
  peerId: string;
  geo: { lat: number; lng: number } | null;
}

/** What the page sent to and received from the discovery server, frame by frame. */
function recordDiscoveryFrames(page: Page) {
  const received: { type?: string; topology?: { peers: MapEntry[] } }[] = [];
  const sent: { type?: string; geo?: unknown }[] = [];
  page.on('websocket', (socket) => {
    if (!socket.url().startsWith(DISCOVERY_URL)) return;
    const parse = (payload: string | Buffer) => {
      try {
        return JSON.parse(String(payload)) as Record<string, never>;
      } catch {
        return {};
      }
    };
    socket.on('framereceived', ({ payload }) => received.push(parse(payload)));
    socket.on('framesent', ({ payload }) => sent.push(parse(payload)));
  });
  return {
    sent,
    /** The own entry of every network map received so far, oldest first. */
    ownEntries(peerId: string): (MapEntry | undefined)[] {
      return received
        .filter((frame) => frame.type === 'network-map')
        .map((frame) => frame.topology?.peers.find((peer) => peer.peerId === peerId));
    },
  };
}

declare global {
  interface Window {
    __geolocationCalls?: string[];
  }
}

test('globe of the network map and a location shared only on request', { timeout: 240_000 }, () =>
  inScene(async (scene) => {
    requireTestNamespace();
    scene.useBrowser({ softwareWebGl: true });
    await scene.discovery([
      '--geo',
      `${SERVER_GEO.lat},${SERVER_GEO.lng}`,
      ...NEIGHBOURS.flatMap((neighbour) => ['--neighbour', neighbour]),
      '--map-interval-ms',
      '1000',
    ]);
    const host = await scene.host('host alice', await scene.tempDir());
    const page = await scene.page('alice');
    const requested: string[] = [];
    page.context().on('request', (request) => requested.push(request.url()));
    page.on('websocket', (socket) => requested.push(socket.url()));
    const frames = recordDiscoveryFrames(page);
    // Every geolocation call the page makes, by name.
    await page.addInitScript(() => {
      const calls: string[] = [];
      window.__geolocationCalls = calls;
      const geolocation = navigator.geolocation;
      const ask = geolocation.getCurrentPosition.bind(geolocation);
      const watch = geolocation.watchPosition.bind(geolocation);
      geolocation.getCurrentPosition = (...args) => {
        calls.push('getCurrentPosition');
        ask(...args);
      };
      geolocation.watchPosition = (...args) => {
        calls.push('watchPosition');
        return watch(...args);
      };
    });
    await page.context().setGeolocation(EMULATED);
    await page.context().grantPermissions(['geolocation'], { origin: host.origin });
    await page.goto(host.url);
    await createIdentity(page, 'alice', PASSWORD);
    const { public_key: peerId } = await host.invoke<{ public_key: string }>('get_identity_info');

    // The empty state: land on a grey earth, three servers, the arcs between them, no own dot.
    const globe = page.getByRole('img', { name: GLOBE_LABEL, exact: true });
    await globe.locator('canvas').waitFor({ timeout: 60_000 });
    const before = await waitForPixels(
      page,
      globe,
      (c) => c.land > 0.02 * c.total && c.server > 30 && c.arc > 30,
      'land, servers and arcs',
    );
    assert.ok(before.ocean > 0.02 * before.total, `the sea is drawn: ${JSON.stringify(before)}`);
    assert.equal(before.own, 0, 'no own dot without a position');

    // Sharing is off: nothing asked the platform, and the server holds no position of hers.
    assert.ok(frames.ownEntries(peerId).length > 0, 'a network map arrived');
    assert.ok(frames.ownEntries(peerId).every((entry) => entry && entry.geo === null));
    assert.ok(!frames.sent.some((frame) => 'geo' in frame || frame.type === 'geo-update'));
    assert.deepEqual(await page.evaluate(() => window.__geolocationCalls), []);

    // Her server, in the middle where the camera flew, names itself and opens Node Info.
    const box = (await globe.boundingBox())!;
    const { x, y } = before.serverNearCentre!;
    await page.mouse.move(box.x + x, box.y + y);
    await page.getByText(`127.0.0.1:${DISCOVERY_PORT} (1 peers)`, { exact: true }).waitFor();
    await page.mouse.click(box.x + x, box.y + y);
    const nodeInfo = page.getByRole('region', { name: 'Node Info', exact: true });
    await nodeInfo.getByText(DISCOVERY_URL, { exact: true }).waitFor();
    await nodeInfo.getByRole('button', { name: 'Close', exact: true }).click();

    // Sharing on: one fix, rounded before it leaves the page, and the map places her there.
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.getByRole('checkbox', { name: 'Share my approximate location' }).check();
    await page.getByRole('button', { name: 'Close settings', exact: true }).click();
    const deadline = Date.now() + 30_000;
    while (!frames.ownEntries(peerId).some((entry) => entry?.geo)) {
      assert.ok(Date.now() < deadline, 'no map with her position arrived');
      await page.waitForTimeout(250);
    }
    const placed = frames.ownEntries(peerId).find((entry) => entry?.geo);
    assert.deepEqual(placed?.geo, SHARED);
    const positions = frames.sent.filter((frame) => frame.geo !== undefined);
    assert.ok(positions.length > 0, 'her position went to the server');
    assert.ok(positions.every((frame) => JSON.stringify(frame.geo) === JSON.stringify(SHARED)));
    assert.ok((await page.evaluate(() => window.__geolocationCalls))!.length > 0);
    const after = await waitForPixels(page, globe, (c) => c.own > 20, 'the own dot');
    assert.ok(after.land > 0.02 * after.total);

    // Only the page's own host and the discovery server were ever asked anything.
    const allowed = [
      host.origin,
      `ws://127.0.0.1:${host.port}`,
      DISCOVERY_URL,
      `http://127.0.0.1:${DISCOVERY_PORT}`,
    ];
    const elsewhere = requested.filter(
      (url) =>
        !url.startsWith('data:') &&
        !url.startsWith('blob:') &&
        !allowed.some((origin) => url === origin || url.startsWith(`${origin}/`)),
    );
    assert.deepEqual(elsewhere, []);
  }),
);
