// The bench's users: a headless host, a page on it and an identity made on the set-up screen
// each; and making two of them contacts through the interface.
import type { Locator, Page } from 'playwright-core';
import { DISCOVERY_URL } from '../../tests/e2e/lib/discoveryServer.js';
import { waitForPeer } from '../../tests/e2e/lib/network.js';
import type { Scene } from '../../tests/e2e/lib/scene.js';
import { createIdentity } from '../../tests/e2e/lib/screens.js';
import type { Party } from './fill.js';
import { preparePage } from './pageProbes.js';

export const PASSWORD = 'Amber-Orchard-31';
export const PEER_TIMEOUT_MS = 120_000;

export interface Peer extends Party {
  page: Page;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

export function contactButton(page: Page, peerId: string): Locator {
  return page.getByRole('region', { name: 'contacts', exact: true }).getByRole('button', {
    name: new RegExp(`^Avatar for ${escapeRegExp(peerId.slice(-6))}\\b`),
  });
}

export async function startPeer(scene: Scene, name: string): Promise<Peer> {
  const host = await scene.host(`host ${name}`, await scene.tempDir());
  const page = await scene.page(name);
  await preparePage(page);
  await page.goto(host.url);
  await createIdentity(page, name, PASSWORD);
  const { public_key } = await host.invoke<{ public_key: string }>('get_identity_info');
  const x25519 = await host.invoke<string>('get_x25519_public_key');
  return { host, page, peerId: public_key, name, x25519 };
}

/** Alice adds bob by his peer ID, bob accepts, and both see the channel open. */
export async function connect(alice: Peer, bob: Peer): Promise<void> {
  await alice.page.bringToFront();
  await alice.page.getByRole('button', { name: 'Add contact', exact: true }).click();
  const dialog = alice.page.getByRole('dialog', { name: 'Add Contact' });
  await dialog.getByLabel('Peer ID', { exact: true }).fill(bob.peerId);
  await dialog.getByRole('button', { name: 'Send Request', exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  const requests = bob.page.getByRole('region', {
    name: 'contact requests',
    exact: true,
  });
  await requests.getByText(alice.name, { exact: true }).waitFor({ timeout: PEER_TIMEOUT_MS });
  await requests.getByRole('button', { name: 'accept', exact: true }).click();
  await contactButton(alice.page, bob.peerId).click({
    timeout: PEER_TIMEOUT_MS,
  });
  await Promise.all([
    waitForPeer(alice.page, bob.peerId, DISCOVERY_URL, PEER_TIMEOUT_MS),
    waitForPeer(bob.page, alice.peerId, DISCOVERY_URL, PEER_TIMEOUT_MS),
  ]);
}
