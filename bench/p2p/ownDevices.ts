// Devices of one identity for the history-sync figures: each a headless host with its own data
// directory and a page in its own browser context (so its own device ID), set up with the same
// username and password. Pages carry the watch of devicePageScripts.ts from their first load.
import { randomBytes } from 'node:crypto';
import type { Page } from 'playwright-core';
import type { Scene } from '../../tests/e2e/lib/scene.js';
import { createIdentity } from '../../tests/e2e/lib/screens.js';
import {
  installPageWatch,
  readWireTally,
  withholdSignals,
  type SignalRule,
} from './devicePageScripts.js';
import type { Party } from './fill.js';
import { preparePage } from './pageProbes.js';
import { contactButton, PASSWORD, PEER_TIMEOUT_MS, type Peer } from './peers.js';
import { reloadToFrame } from './reload.js';

export const OWNER = 'ada';

/** A device's page, loaded but not yet set up. */
export interface OpenedDevice {
  /** The device's name in the bench (`a1`); its user's name is OWNER's. */
  label: string;
  host: Peer['host'];
  page: Page;
  /** The page's replication warnings so far, with the time they came (ms since the epoch). */
  syncWarnings: string[];
}

const SYNC_WARNING = /\[(cr-sync|webrtc)\] .*(rejected|dropped|no answer|failed)/;
/** With KELVORAN_BENCH_SYNC_LOG set, every replication and connection line is reported. */
const SYNC_LINE = process.env.KELVORAN_BENCH_SYNC_LOG ? /\[(cr-sync|webrtc)\]/ : SYNC_WARNING;

export interface Device extends Peer {
  label: string;
  deviceId: string;
  syncWarnings: string[];
}

/** What the page's debug hook tells of replication with the other devices. */
export interface SyncSnapshot {
  ownDevices: { deviceId: string; proven: boolean }[];
  sync: { partsReceived: number; largestPartChars: number; requestsSent: number };
}

export async function openDevice(
  scene: Scene,
  name: string,
  rule?: SignalRule,
): Promise<OpenedDevice> {
  const host = await scene.host(`host ${name}`, await scene.tempDir());
  const page = await scene.page(name);
  await preparePage(page);
  await installPageWatch(page);
  if (rule) await withholdSignals(page, rule);
  const syncWarnings: string[] = [];
  page.on('console', (message) => {
    const text = message.text();
    if (SYNC_LINE.test(text)) syncWarnings.push(`${new Date().toISOString()} ${text}`);
  });
  await page.goto(host.url);
  return { label: name, host, page, syncWarnings };
}

/**
 * Sets the opened device up as the owner's and waits for its discovery registration; answers
 * it with the moment (ms since the epoch) its frame showed.
 */
export async function setUpDevice(
  opened: OpenedDevice,
): Promise<{ device: Device; frameAt: number }> {
  await createIdentity(opened.page, OWNER, PASSWORD);
  const frameAt = Date.now();
  const { public_key } = await opened.host.invoke<{ public_key: string }>('get_identity_info');
  const x25519 = await opened.host.invoke<string>('get_x25519_public_key');
  await opened.page.waitForFunction(
    () => (window as { __benchWire?: { deviceId: string | null } }).__benchWire?.deviceId,
    undefined,
    { timeout: PEER_TIMEOUT_MS, polling: 100 },
  );
  const { deviceId } = await readWireTally(opened.page);
  return {
    device: { ...opened, peerId: public_key, name: OWNER, x25519, deviceId: deviceId! },
    frameAt,
  };
}

/** Prints the devices' replication warnings (or lines) since the last call, to stderr. */
export function reportSyncWarnings(devices: OpenedDevice[]): void {
  for (const device of devices) {
    for (const line of device.syncWarnings.splice(0)) {
      console.error(`p2p: ${device.label}: ${line}`);
    }
  }
}

export async function syncSnapshot(page: Page): Promise<SyncSnapshot> {
  return page.evaluate(() => {
    const hook = (window as { __kelvoranNetwork?: { snapshot(): unknown } }).__kelvoranNetwork;
    if (!hook) throw new Error('no network debug hook');
    return hook.snapshot() as SyncSnapshot;
  });
}

/** Waits until `device` holds a proven session with each of `others`. */
export async function waitForProven(device: Device, others: Device[]): Promise<void> {
  const wanted = others.map((other) => other.deviceId);
  await device.page.waitForFunction(
    (wanted) => {
      const hook = (window as { __kelvoranNetwork?: { snapshot(): unknown } }).__kelvoranNetwork;
      const snapshot = hook?.snapshot() as SyncSnapshot | undefined;
      const proven = new Set(
        (snapshot?.ownDevices ?? []).filter((d) => d.proven).map((d) => d.deviceId),
      );
      return wanted.every((id) => proven.has(id));
    },
    wanted,
    { timeout: PEER_TIMEOUT_MS, polling: 100 },
  );
}

/** A contact that never comes online: messages to it stay queued, sent in the clear. */
export function absentContact(host: Peer['host']): Party {
  return {
    host,
    peerId: randomBytes(32).toString('hex'),
    name: 'bea',
    x25519: randomBytes(32).toString('hex'),
  };
}

/** Adds the contact through the device's core, then reloads so its page lists it. */
export async function addContactAndReload(device: Device, contact: Party): Promise<void> {
  await device.host.invoke('db_add_contact', {
    peerId: contact.peerId,
    displayName: contact.name,
    status: 'accepted',
    direction: 'outgoing',
  });
  await reloadToFrame(device.page, PASSWORD);
  await contactButton(device.page, contact.peerId).waitFor({ timeout: PEER_TIMEOUT_MS });
}

export async function conversationIds(device: Device, contact: Party): Promise<string[]> {
  return device.host.invoke<string[]>('db_get_message_ids', {
    peerId1: device.peerId,
    peerId2: contact.peerId,
  });
}

/** The JS heap in use after a full collection, in bytes. */
export async function heapAfterGc(page: Page): Promise<number> {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    return usedSize;
  } finally {
    await cdp.detach();
  }
}
