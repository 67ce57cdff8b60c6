// Devices of one identity: hosts on data directories of their own, each set up with the same
// username and password, so they share a peer ID and tell themselves apart by device ID. A
// device can be stopped and brought back on its data directory, its port and its browser
// context, so that it comes back as the same device (the device ID lives in the origin's
// storage) and unlocks with the password.
import type { Page } from 'playwright-core';
import { PEER_TIMEOUT_MS, type Peer } from './conversation.js';
import type { HeadlessHost } from './headlessHost.js';
import { readSnapshot, type NetworkSnapshot, type SyncSnapshot } from './network.js';
import type { Scene } from './scene.js';
import { createIdentity, submitUnlock, waitForFrame, waitForUnlockScreen } from './screens.js';

export interface Device extends Peer {
  host: HeadlessHost;
  readonly dataDir: string;
}

/** A host on a fresh data directory and the identity of `username` made on the set-up screen. */
export async function startDevice(
  scene: Scene,
  name: string,
  username: string,
  password: string,
  { beforeOpening }: { beforeOpening?: (page: Page) => Promise<void> } = {},
): Promise<Device> {
  const dataDir = await scene.tempDir();
  const host = await scene.host(`host ${name}`, dataDir);
  const page = await scene.page(name);
  await beforeOpening?.(page);
  await page.goto(host.url);
  await createIdentity(page, username, password);
  const { public_key } = await host.invoke<{ public_key: string }>('get_identity_info');
  return { name, host, page, peerId: public_key, dataDir };
}

/** Closes the device's page, then ends its host: the device is off. */
export async function stopDevice(device: Device): Promise<void> {
  await device.page.close();
  await device.host.stop();
}

/**
 * Starts the host again on the device's data directory and port, opens its page in the old
 * browser context, and unlocks it with the password.
 */
export async function restartDevice(scene: Scene, device: Device, password: string): Promise<void> {
  const host = await scene.host(`host ${device.name} (again)`, device.dataDir, {
    port: device.host.port,
  });
  const page = await scene.page(`${device.name} (again)`, device.page.context());
  await page.goto(host.url);
  await waitForUnlockScreen(page);
  await submitUnlock(page, password);
  await waitForFrame(page);
  device.host = host;
  device.page = page;
}

/** The sidebar line that counts this identity's other devices with an open session. */
export function otherDevicesLine(page: Page, count: number) {
  const text = `${count} other device${count === 1 ? '' : 's'} online`;
  return page.getByRole('status').filter({ hasText: text });
}

export type FullSnapshot = NetworkSnapshot &
  Required<Pick<NetworkSnapshot, 'ownDevices' | 'metrics' | 'sync'>>;

/** The page's snapshot with its own-device, metric and sync fields; fails without them. */
export async function fullSnapshot(page: Page): Promise<FullSnapshot> {
  const snapshot = await readSnapshot(page);
  if (!snapshot?.ownDevices || !snapshot.metrics || !snapshot.sync) {
    throw new Error(`no own-device, metric or sync fields in ${JSON.stringify(snapshot)}`);
  }
  return snapshot as FullSnapshot;
}

/** Waits until the page sees `count` other devices of its identity, each proven. */
export async function waitForProvenDevices(page: Page, count: number): Promise<FullSnapshot> {
  const handle = await page.waitForFunction(
    (count) => {
      const snapshot = window.__kelvoranNetwork?.snapshot();
      const devices = snapshot?.ownDevices;
      return devices && devices.length === count && devices.every((device) => device.proven)
        ? snapshot
        : null;
    },
    count,
    { timeout: PEER_TIMEOUT_MS, polling: 250 },
  );
  return (await handle.jsonValue()) as FullSnapshot;
}

/** A counter of the page, 0 when it never moved. */
export function metric(snapshot: FullSnapshot, name: string): number {
  return snapshot.metrics[name] ?? 0;
}

/** The feed version the page was fetched through from one own device; 0 before any. */
export function progressOf(sync: SyncSnapshot, peerId: string, deviceId: string): number {
  return sync.progress[`${peerId}:${deviceId}`] ?? 0;
}

declare global {
  interface Window {
    __statusLines?: string[];
  }
}

/**
 * From the page's next load on, keeps every distinct text a status line ever showed, however
 * briefly (`statusLinesSeen`).
 */
export async function recordStatusLines(page: Page): Promise<void> {
  // Functions sent to a page may carry the transpiler's naming helper.
  await page.addInitScript('globalThis.__name = globalThis.__name || ((target) => target);');
  await page.addInitScript(() => {
    const seen: string[] = [];
    window.__statusLines = seen;
    const look = () => {
      for (const node of document.querySelectorAll('[role="status"]')) {
        const text = node.textContent?.trim() ?? '';
        if (text !== '' && !seen.includes(text) && seen.length < 1000) seen.push(text);
      }
    };
    new MutationObserver(look).observe(document, {
      subtree: true,
      childList: true,
      characterData: true,
    });
  });
}

export function statusLinesSeen(page: Page): Promise<string[]> {
  return page.evaluate(() => window.__statusLines ?? []);
}
