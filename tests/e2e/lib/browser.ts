// Debian's Chromium, driven by playwright-core. Every browser gets a fresh profile (Playwright
// creates and removes a temporary user-data directory); every peer gets its own context.
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

const CHROMIUM = process.env.KELVORAN_CHROMIUM ?? '/usr/bin/chromium';

const CHROMIUM_ARGS = [
  '--no-sandbox', // the tests run as root
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-proxy-server', // pages only ever reach 127.0.0.1 and each other
  '--use-fake-ui-for-media-stream',
  '--use-fake-device-for-media-stream',
];

/**
 * Without a GPU, Chromium draws WebGL in software: the globe of every empty frame would take
 * a core of this two-core machine away from the peers under test. Scenes about the globe ask
 * for it.
 */
const NO_WEBGL_ARGS = ['--disable-webgl'];

// WebGL drawn on the CPU, for the scenes that show the globe: no GPU process is needed.
const SOFTWARE_WEBGL_ARGS = [
  '--use-gl=angle',
  '--use-angle=swiftshader',
  '--enable-unsafe-swiftshader',
];

export interface BrowserOptions {
  /** WebGL through the CPU renderer in place of `--disable-gpu`. */
  softwareWebGl?: boolean;
}

export function launchBrowser({ softwareWebGl = false }: BrowserOptions = {}): Promise<Browser> {
  const args = softwareWebGl
    ? [...CHROMIUM_ARGS.filter((arg) => arg !== '--disable-gpu'), ...SOFTWARE_WEBGL_ARGS]
    : [...CHROMIUM_ARGS, ...NO_WEBGL_ARGS];
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args, timeout: 60_000 });
}

/**
 * A page whose console lines are kept for the failure report, in a context of its own or in
 * `context` (a page that comes back to the storage of one that was closed).
 */
export async function openPeerPage(
  browser: Browser,
  name: string,
  existing?: BrowserContext,
): Promise<{ context: BrowserContext; page: Page; log: string[] }> {
  const context = existing ?? (await browser.newContext());
  const page = await context.newPage();
  const log: string[] = [];
  const keep = (line: string) => {
    log.push(line);
    if (log.length > 300) log.shift();
  };
  page.on('console', (message) =>
    keep(`${name} ${message.type()}: ${message.text()} (${message.location().url})`),
  );
  page.on('pageerror', (error) => keep(`${name} page error: ${error.message}`));
  page.on('requestfailed', (request) =>
    keep(`${name} request failed: ${request.url()} ${request.failure()?.errorText ?? ''}`),
  );
  return { context, page, log };
}
