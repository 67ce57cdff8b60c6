// Two users meet through the interface alone: bob's peer ID is copied from his peer-ID card,
// alice adds him in the Add Contact dialog, bob accepts, and they exchange messages; alice
// sees her message delivered, then read once bob opens the conversation, and bob sees her edit.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { Locator, Page } from 'playwright-core';
import { DISCOVERY_URL } from '../lib/discoveryServer.js';
import { waitForPeer } from '../lib/network.js';
import { requireTestNamespace } from '../lib/sandbox.js';
import { inScene } from '../lib/scene.js';
import { createIdentity } from '../lib/screens.js';

const PASSWORD = 'Amber-Orchard-31';
/** A request through the server, then registration, a connect sweep and ICE on a busy machine. */
const PEER_TIMEOUT_MS = 90_000;

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** The sidebar row of a contact, known by the avatar drawn from its peer ID. */
function contactButton(page: Page, peerId: string): Locator {
  return page
    .getByRole('region', { name: 'contacts', exact: true })
    .getByRole('button', { name: new RegExp(`^Avatar for ${escapeRegExp(peerId.slice(-6))}\\b`) });
}

function conversation(page: Page): Locator {
  return page.getByRole('region', { name: /^Conversation with / });
}

function messageRow(page: Page, text: string): Locator {
  return conversation(page).locator('[data-message-id]').filter({ hasText: text });
}

/** The peer ID behind the card's "Copy full peer ID" button, read back from the clipboard. */
async function copyPeerIdFromCard(page: Page): Promise<string> {
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], {
    origin: new URL(page.url()).origin,
  });
  await page.bringToFront();
  await page.getByText('Your Peer ID:', { exact: true }).waitFor({ timeout: PEER_TIMEOUT_MS });
  await page.getByRole('button', { name: 'Copy full peer ID', exact: true }).click();
  await page.getByRole('button', { name: 'Copied!', exact: true }).waitFor();
  return page.evaluate(() => navigator.clipboard.readText());
}

async function send(page: Page, text: string): Promise<void> {
  const composer = conversation(page).getByRole('textbox', { name: /^Message / });
  await composer.fill(text);
  await composer.press('Enter');
}

test('contact request, messages both ways, receipts and an edit', { timeout: 300_000 }, () =>
  inScene(async (scene) => {
    requireTestNamespace();
    await scene.discovery();
    const peers = await Promise.all(
      (['alice', 'bob'] as const).map(async (name) => {
        const host = await scene.host(`host ${name}`, await scene.tempDir());
        const page = await scene.page(name);
        await page.goto(host.url);
        await createIdentity(page, name, PASSWORD);
        const { public_key } = await host.invoke<{ public_key: string }>('get_identity_info');
        return { page, peerId: public_key };
      }),
    );
    const [alice, bob] = peers as [(typeof peers)[0], (typeof peers)[0]];

    // The card shows the start of the ID; its copy button gives the whole of it.
    await bob.page.getByText(`${bob.peerId.slice(0, 16)}...`, { exact: true }).waitFor();
    const bobIdFromCard = await copyPeerIdFromCard(bob.page);
    assert.equal(bobIdFromCard, bob.peerId);

    await alice.page.bringToFront();
    await alice.page.getByRole('button', { name: 'Add contact', exact: true }).click();
    const dialog = alice.page.getByRole('dialog', { name: 'Add Contact' });
    await dialog.getByLabel('Peer ID', { exact: true }).fill(bobIdFromCard);
    await dialog.getByRole('button', { name: 'Send Request', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });

    const requests = bob.page.getByRole('region', { name: 'contact requests', exact: true });
    await requests.getByText('alice', { exact: true }).waitFor({ timeout: PEER_TIMEOUT_MS });
    await requests.getByRole('button', { name: 'accept', exact: true }).click();
    await requests.waitFor({ state: 'detached' });

    await contactButton(alice.page, bob.peerId).click({ timeout: PEER_TIMEOUT_MS });
    // Messages sent before the channel opens wait in the queue; the receipts need it open.
    await Promise.all([
      waitForPeer(alice.page, bob.peerId, DISCOVERY_URL, PEER_TIMEOUT_MS),
      waitForPeer(bob.page, alice.peerId, DISCOVERY_URL, PEER_TIMEOUT_MS),
    ]);

    // Bob has not opened the conversation, so the message is delivered but not read. (Headless
    // pages all report focus, so a page behind another does not hold the read mark back.)
    await alice.page.bringToFront();
    const hello = 'Hello bob, this is alice';
    await send(alice.page, hello);
    const sent = messageRow(alice.page, hello);
    await sent
      .getByRole('img', { name: 'Delivered to peer', exact: true })
      .waitFor({ timeout: PEER_TIMEOUT_MS });
    const aliceRow = contactButton(bob.page, alice.peerId);
    await aliceRow.getByLabel('1 unread', { exact: true }).waitFor({ timeout: PEER_TIMEOUT_MS });

    await bob.page.bringToFront();
    await aliceRow.click();
    await messageRow(bob.page, hello).waitFor({ timeout: PEER_TIMEOUT_MS });
    await sent
      .getByRole('img', { name: 'Read by recipient', exact: true })
      .waitFor({ timeout: PEER_TIMEOUT_MS });

    const reply = 'Hi alice, bob here';
    await send(bob.page, reply);
    await messageRow(alice.page, reply).waitFor({ timeout: PEER_TIMEOUT_MS });

    await alice.page.bringToFront();
    const edited = 'Hello again bob, alice here';
    await sent.hover();
    await sent.getByRole('button', { name: 'Edit message', exact: true }).click();
    // While it is edited the row shows a field in place of its text.
    const field = conversation(alice.page).getByRole('textbox', {
      name: 'Edit message',
      exact: true,
    });
    await field.fill(edited);
    await field.press('Enter');
    const seenEdit = messageRow(bob.page, edited);
    await seenEdit.getByText('(edited)', { exact: true }).waitFor({ timeout: PEER_TIMEOUT_MS });
    // The edit replaces the text in place: still two messages, the old text gone.
    assert.equal(await messageRow(bob.page, hello).count(), 0);
    assert.equal(await conversation(bob.page).locator('[data-message-id]').count(), 2);
  }),
);
