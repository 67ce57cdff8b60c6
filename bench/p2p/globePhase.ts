// The globe, in a scene of its own:
// - the renderer chunk's size gzipped, as the built web layer serves it;
// - building the items of the largest map (5,000 servers, 5,000 peers), timed in Node;
// - WebGL contexts and the JS heap over 20 openings and closings of the globe (the empty state
//   left for the settings and back) in Chromium drawing through its software renderer.
import { readdir, readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { gzipSync } from 'node:zlib';
import type { Page } from 'playwright-core';
import { openPeerPage } from '../../tests/e2e/lib/browser.js';
import { REPO_ROOT, WEB_ROOT } from '../../tests/e2e/lib/paths.js';
import type { Scene } from '../../tests/e2e/lib/scene.js';
import { createIdentity } from '../../tests/e2e/lib/screens.js';
import { figure, percentile } from './figures.js';
import { preparePage } from './pageProbes.js';
import { PASSWORD } from './peers.js';

// Resolved where the end-to-end tests install them; the bench has no packages of its own.
const requireFromTests = createRequire(join(REPO_ROOT, 'tests', 'e2e', 'package.json'));
const { chromium } = requireFromTests('playwright-core') as typeof import('playwright-core');
/** The part of esbuild's interface used here. */
interface Bundler {
  build(options: Record<string, unknown>): Promise<{ outputFiles: { text: string }[] }>;
}
const esbuild = requireFromTests('esbuild') as Bundler;

/** The map as the discovery server sends it, in the fields the items are built from. */
interface Topology {
  servers: { url: string; peerCount: number; geo: { lat: number; lng: number } | null }[];
  peers: {
    peerId: string;
    displayName: string;
    fingerprint: string;
    serverUrl: string;
    geo: { lat: number; lng: number } | null;
  }[];
}
type BuildGlobeItems = (map: Topology, ownPeerId: string) => { markers: unknown[] };

/**
 * The web layer's item building as the bundler gives it to the page (its modules read the
 * build's settings through `import.meta.env`, which only the bundler fills in).
 */
async function loadBuildGlobeItems(): Promise<BuildGlobeItems> {
  const built = await esbuild.build({
    entryPoints: [join(WEB_ROOT, '..', 'src', 'ui', 'globe', 'globeItems.ts')],
    bundle: true,
    format: 'esm',
    platform: 'neutral',
    write: false,
    define: { 'import.meta.env': '{}' },
  });
  const code = built.outputFiles[0]!.text;
  const module = (await import(
    `data:text/javascript;base64,${Buffer.from(code).toString('base64')}`
  )) as {
    buildGlobeItems: BuildGlobeItems;
  };
  return module.buildGlobeItems;
}

const MAP_SERVERS = 5_000;
const MAP_PEERS = 5_000;
const ITEM_RUNS = 30;
const CYCLES = 20;
const GLOBE = 'div[role="img"][aria-label^="Network topology globe"]';

async function chunkSizes(): Promise<{ raw: number; gzipped: number }> {
  const assets = join(WEB_ROOT, 'assets');
  const name = (await readdir(assets)).find((file) => /^globeScene-.*\.js$/.test(file));
  if (!name) throw new Error('no globeScene chunk in the web build');
  const bytes = await readFile(join(assets, name));
  return { raw: bytes.length, gzipped: gzipSync(bytes, { level: 9 }).length };
}

function largestMap(): { map: Topology; ownPeerId: string } {
  const servers = Array.from({ length: MAP_SERVERS }, (_, i) => ({
    url: `wss://node-${i}.example:8443`,
    peerCount: i % 50,
    geo: { lat: ((i * 37) % 170) - 85, lng: ((i * 71) % 360) - 180 },
  }));
  const peers = Array.from({ length: MAP_PEERS }, (_, i) => ({
    peerId: i.toString(16).padStart(64, '0'),
    displayName: `peer ${i}`,
    fingerprint: i.toString(16).padStart(16, '0'),
    serverUrl: servers[i % MAP_SERVERS]!.url,
    geo: { lat: ((i * 13) % 170) - 85, lng: ((i * 29) % 360) - 180 },
  }));
  // The own entry last: the lookup walks every peer.
  return { map: { servers, peers }, ownPeerId: peers.at(-1)!.peerId };
}

async function itemBuildTimes(): Promise<number[]> {
  const buildGlobeItems = await loadBuildGlobeItems();
  const { map, ownPeerId } = largestMap();
  const times: number[] = [];
  for (let run = 0; run < ITEM_RUNS + 3; run += 1) {
    const start = performance.now();
    const items = buildGlobeItems(map, ownPeerId);
    const elapsed = performance.now() - start;
    if (items.markers.length !== MAP_SERVERS + 1) throw new Error('unexpected markers');
    if (run >= 3) times.push(elapsed);
  }
  return times;
}

/** Keeps a weak hold on every WebGL context the page makes: counts them, and the live ones. */
const CONTEXT_PROBE = `(() => {
  const made = [];
  const original = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
    const context = original.call(this, type, ...rest);
    if (context && /webgl/.test(type) && !made.some((ref) => ref.deref() === context)) {
      made.push(new WeakRef(context));
    }
    return context;
  };
  window.__webglContexts = () => ({
    made: made.length,
    live: made.filter((ref) => { const c = ref.deref(); return c && !c.isContextLost(); }).length,
  });
})();`;

async function contexts(page: Page): Promise<{ made: number; live: number }> {
  return page.evaluate(() =>
    (window as unknown as { __webglContexts(): { made: number; live: number } }).__webglContexts(),
  );
}

async function globeShown(page: Page): Promise<void> {
  await page.locator(`${GLOBE}.opacity-100 canvas`).waitFor({ timeout: 30_000 });
}

export async function measureGlobe(scene: Scene): Promise<void> {
  const { raw, gzipped } = await chunkSizes();
  figure('p2p.globe_chunk_bytes', raw, 'bytes');
  figure('p2p.globe_chunk_gzip', gzipped / 1024, 'KiB');

  const times = await itemBuildTimes();
  figure('p2p.globe_items_5k_p50', percentile(times, 50), 'ms');
  figure('p2p.globe_items_5k_max', Math.max(...times), 'ms');

  await scene.discovery();
  const host = await scene.host('host globe', await scene.tempDir());
  // A browser of its own: the scene's has no WebGL.
  const browser = await chromium.launch({
    executablePath: process.env.KELVORAN_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--no-proxy-server',
      '--use-angle=swiftshader',
      '--enable-unsafe-swiftshader',
    ],
  });
  scene.onClose(() => browser.close());
  const { page } = await openPeerPage(browser, 'globe');
  await preparePage(page);
  await page.addInitScript(CONTEXT_PROBE);
  await page.goto(host.url);
  await createIdentity(page, 'globe', PASSWORD);
  await globeShown(page);

  const cdp = await page.context().newCDPSession(page);
  const heapAfterGc = async () => {
    // Twice: objects freed by the first collection's finalisers go in the second.
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize;
  };
  const cycle = async () => {
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.locator(GLOBE).waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Close settings', exact: true }).click();
    await globeShown(page);
  };
  // One cycle first, so that code loaded once is not counted as growth.
  await cycle();
  const before = { ...(await contexts(page)), heap: await heapAfterGc() };
  for (let i = 0; i < CYCLES; i += 1) await cycle();
  const after = { ...(await contexts(page)), heap: await heapAfterGc() };
  figure('p2p.globe_cycles', CYCLES, 'cycles');
  figure('p2p.globe_webgl_contexts_made', after.made - before.made, 'contexts');
  figure('p2p.globe_webgl_contexts_live_growth', after.live - before.live, 'contexts');
  figure('p2p.globe_webgl_contexts_live', after.live, 'contexts');
  figure('p2p.globe_heap_growth', (after.heap - before.heap) / 1024 / 1024, 'MiB');
}
