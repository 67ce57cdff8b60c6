// Everything one test starts: temporary directories, hosts, a discovery server, a browser and
// its pages. `inScene` always tears it all down, and prints what the processes and pages
// wrote when the test fails.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchBrowser, openPeerPage, type BrowserOptions } from './browser.js';
import { DiscoveryServer } from './discoveryServer.js';
import { HeadlessHost, type HostOptions } from './headlessHost.js';
import { TurnServer } from './turnServer.js';

export class Scene {
  private readonly teardown: (() => Promise<unknown>)[] = [];
  private readonly reports: (() => string)[] = [];
  private browserPromise: Promise<Browser> | null = null;
  private browserOptions: BrowserOptions = {};

  /** Chooses how the scene's browser starts; only before its first page. */
  useBrowser(options: BrowserOptions): void {
    if (this.browserPromise) throw new Error('the browser has started already');
    this.browserOptions = options;
  }

  async tempDir(): Promise<string> {
    const dir = await mkdtemp(join(tmpdir(), 'kelvoran-e2e-'));
    this.teardown.push(() => rm(dir, { recursive: true, force: true }));
    return dir;
  }

  async host(name: string, dataDir: string, options?: HostOptions): Promise<HeadlessHost> {
    const host = await HeadlessHost.start(name, dataDir, options);
    this.teardown.push(() => host.stop());
    this.reports.push(() => host.process.report());
    return host;
  }

  async discovery(extraArgs: string[] = []): Promise<DiscoveryServer> {
    const server = await DiscoveryServer.start(extraArgs);
    this.teardown.push(() => server.stop());
    this.reports.push(() => server.process.report());
    return server;
  }

  async turn(): Promise<TurnServer> {
    const server = await TurnServer.start(await this.tempDir());
    this.teardown.push(() => server.stop());
    this.reports.push(() => server.process.report());
    return server;
  }

  /** A page in a fresh context, or in `context` to share a closed page's storage. */
  async page(name: string, context?: BrowserContext): Promise<Page> {
    if (!this.browserPromise) {
      this.browserPromise = launchBrowser(this.browserOptions);
      this.teardown.push(async () => (await this.browserPromise)?.close());
    }
    const { page, log } = await openPeerPage(await this.browserPromise, name, context);
    this.reports.push(() => `--- page ${name}\n${log.join('\n')}`);
    return page;
  }

  /** Runs `step` when the scene closes, before what was started earlier is stopped. */
  onClose(step: () => Promise<unknown>): void {
    this.teardown.push(step);
  }

  report(): string {
    return this.reports.map((report) => report()).join('\n');
  }

  async close(): Promise<void> {
    // Last started, first stopped: pages before hosts, hosts before their directories.
    for (const step of this.teardown.reverse()) {
      await step().catch((error: unknown) => console.error('teardown:', error));
    }
  }
}

export async function inScene(body: (scene: Scene) => Promise<void>): Promise<void> {
  const scene = new Scene();
  try {
    await body(scene);
  } catch (error) {
    console.error(scene.report());
    throw error;
  } finally {
    await scene.close();
  }
}
