// The frame as a user meets it once signed in: the sidebar's contact rows and requests, the
// Add Contact dialog, the peer-ID card, and a direct conversation with its rows and composer.
// Everything is found by role, label or text.
import type { Locator, Page } from 'playwright-core';
import type { HeadlessHost } from './headlessHost.js';
import type { Scene } from './scene.js';
import { createIdentity } from './screens.js';

/** A request through the server, then registration, a connect sweep and ICE on a busy machine. */
export const PEER_TIMEOUT_MS = 90_000;

export interface Peer {
  readonly name: string;
  readonly host: HeadlessHost;
  page: Page;
  peerId: string;
}

/** A host on a fresh data directory, a page on it, and an identity made on the set-up screen. */
export async function startPeer(scene: Scene, name: string, password: string): Promise<Peer> {
  const host = await scene.host(`host ${name}`, await scene.tempDir());
  const page = await scene.page(name);
  await page.goto(host.url);
  await createIdentity(page, name, password);
  const { public_key } = await host.invoke<{ public_key: string }>('get_identity_info');
  return { name, host, page, peerId: public_key };
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** The sidebar row of a contact, known by the avatar drawn from its peer ID. */
export function contactButton(page: Page, peerId: string): Locator {
  return page
    .getByRole('region', { name: 'contacts', exact: true })
    .getByRole('button', { name: new RegExp(`^Avatar for ${escapeRegExp(peerId.slice(-6))}\\b`) });
}

export function requestsRegion(page: Page): Locator {
  return page.getByRole('region', { name: 'contact requests', exact: true });
}

/** The row of a waiting request, known by its avatar. */
export function requestRow(page: Page, peerId: string): Locator {
  return requestsRegion(page)
    .getByRole('listitem')
    .filter({ has: page.getByRole('img', { name: avatarName(peerId) }) });
}

function avatarName(peerId: string): RegExp {
  return new RegExp(`^Avatar for ${escapeRegExp(peerId.slice(-6))}\\b`);
}

export function conversation(page: Page): Locator {
  return page.getByRole('region', { name: /^Conversation with / });
}

export function messageRows(page: Page): Locator {
  return conversation(page).locator('[data-message-id]');
}

export function messageRow(page: Page, text: string): Locator {
  return messageRows(page).filter({ hasText: text });
}

export function composer(page: Page): Locator {
  return conversation(page).getByRole('textbox', { name: /^Message / });
}

/** The "offline" tag of the header: there while no session with the peer is open. */
export function offlineTag(page: Page): Locator {
  return conversation(page).locator('header').getByText('offline', { exact: true });
}

/** Waits for the status mark of an own message, named by its tooltip. */
export async function waitForMark(row: Locator, title: string): Promise<void> {
  await row.getByRole('img', { name: title, exact: true }).waitFor({ timeout: PEER_TIMEOUT_MS });
}

export const MARK = {
  read: 'Read by recipient',
  delivered: 'Delivered to peer',
  sent: 'Sent to network',
  queued: 'Queued — peer is offline',
} as const;

/** The peer ID behind the card's "Copy full peer ID" button, read back from the clipboard. */
export async function copyPeerIdFromCard(page: Page): Promise<string> {
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], {
    origin: new URL(page.url()).origin,
  });
  await page.bringToFront();
  await page.getByText('Your Peer ID:', { exact: true }).waitFor({ timeout: PEER_TIMEOUT_MS });
  await page.getByRole('button', { name: 'Copy full peer ID', exact: true }).click();
  await page.getByRole('button', { name: 'Copied!', exact: true }).waitFor();
  return page.evaluate(() => navigator.clipboard.readText());
}

/** Types a peer ID into the Add Contact dialog and sends the request. */
export async function addContact(page: Page, peerId: string): Promise<void> {
  await page.getByRole('button', { name: 'Add contact', exact: true }).first().click();
  const dialog = page.getByRole('dialog', { name: 'Add Contact' });
  await dialog.getByLabel('Peer ID', { exact: true }).fill(peerId);
  await dialog.getByRole('button', { name: 'Send Request', exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
}

export async function send(page: Page, text: string): Promise<void> {
  const field = composer(page);
  await field.fill(text);
  await field.press('Enter');
}

/**
 * Of the given texts, those the drawn rows show, one entry per row that shows one, top to
 * bottom: a text shown twice appears twice, one missing is left out.
 */
export async function shownInOrder(page: Page, texts: readonly string[]): Promise<string[]> {
  const rows = await messageRows(page).evaluateAll((nodes) =>
    nodes.map((node) => node.textContent ?? ''),
  );
  return rows.flatMap((row) => texts.filter((text) => row.includes(text)));
}

/** `from` adds `to` by peer ID; `to` accepts; both then see the other as a contact. */
export async function becomeContacts(from: Peer, to: Peer): Promise<void> {
  await from.page.bringToFront();
  await addContact(from.page, to.peerId);
  const request = requestRow(to.page, from.peerId);
  await request.waitFor({ timeout: PEER_TIMEOUT_MS });
  await request.getByRole('button', { name: 'accept', exact: true }).click();
  await Promise.all([
    contactButton(from.page, to.peerId).waitFor({ timeout: PEER_TIMEOUT_MS }),
    contactButton(to.page, from.peerId).waitFor({ timeout: PEER_TIMEOUT_MS }),
  ]);
}
