// Two users meet through the interface alone and keep talking through what a conversation
// meets: bob's peer ID is copied from his peer-ID card, alice adds him, bob accepts; messages
// go both ways with their delivered and read marks; an edit, a reaction, a deletion and the
// typing line reach the other side; bob's page goes away and alice's messages wait queued
// until it returns; then bob rotates his identity, alice accepts his new ID, both compare the
// same safety number, and sealed messages flow again.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { Page } from 'playwright-core';
import {
  addContact,
  composer,
  contactButton,
  conversation,
  copyPeerIdFromCard,
  MARK,
  messageRow,
  messageRows,
  offlineTag,
  PEER_TIMEOUT_MS,
  requestRow,
  requestsRegion,
  send,
  shownInOrder,
  startPeer,
  waitForMark,
  type Peer,
} from '../lib/conversation.js';
import { requireTestNamespace } from '../lib/sandbox.js';
import { inScene } from '../lib/scene.js';
import { SCREEN_TIMEOUT_MS, waitForFrame } from '../lib/screens.js';

const PASSWORD = 'Amber-Orchard-31';
const NEW_PASSWORD = 'Amber-Orchard-32';

async function hoverAction(page: Page, text: string, action: string): Promise<void> {
  const row = messageRow(page, text);
  await row.hover();
  await row.getByRole('button', { name: action, exact: true }).click();
}

/** The safety number the peer-info dialog of the open conversation shows. */
async function safetyNumberOf(page: Page, name: string): Promise<string> {
  await page.bringToFront();
  await conversation(page)
    .getByRole('button', { name: `View peer info for ${name}`, exact: true })
    .click();
  const dialog = page.getByRole('dialog', { name: 'Peer Info' });
  await dialog.getByRole('button', { name: 'Verify Safety Number', exact: true }).click();
  const number = page.getByRole('dialog', { name: 'Safety Number' }).getByTestId('safety-number');
  // Groups of digits, in rows, once computed (a placeholder until then).
  await number
    .getByText(/^\d{5}( \d{5})+$/)
    .first()
    .waitFor();
  const text = (await number.innerText()).trim();
  await page
    .getByRole('dialog', { name: 'Safety Number' })
    .getByRole('button', { name: 'Close' })
    .click();
  return text;
}

test(
  'contact request, messages with marks, edit, react, delete, typing, offline queue, rotation',
  { timeout: 420_000 },
  () =>
    inScene(async (scene) => {
      requireTestNamespace();
      await scene.discovery();
      const [alice, bob] = (await Promise.all(
        ['alice', 'bob'].map((name) => startPeer(scene, name, PASSWORD)),
      )) as [Peer, Peer];

      // The card shows the start of the ID; its copy button gives the whole of it.
      await bob.page.getByText(`${bob.peerId.slice(0, 16)}...`, { exact: true }).waitFor();
      const bobIdFromCard = await copyPeerIdFromCard(bob.page);
      assert.equal(bobIdFromCard, bob.peerId);

      await alice.page.bringToFront();
      await addContact(alice.page, bobIdFromCard);

      const requests = requestsRegion(bob.page);
      await requests.getByText('alice', { exact: true }).waitFor({ timeout: PEER_TIMEOUT_MS });
      await requests.getByRole('button', { name: 'accept', exact: true }).click();
      await requests.waitFor({ state: 'detached' });

      await contactButton(alice.page, bob.peerId).click({ timeout: PEER_TIMEOUT_MS });
      // Messages sent before the session opens wait in the queue; the receipts need it open.
      await offlineTag(alice.page).waitFor({ state: 'detached', timeout: PEER_TIMEOUT_MS });

      // Bob has not opened the conversation, so the message is delivered but not read. (Headless
      // pages all report focus, so a page behind another does not hold the read mark back.)
      await alice.page.bringToFront();
      const hello = 'Hello bob, this is alice';
      await send(alice.page, hello);
      const sent = messageRow(alice.page, hello);
      await waitForMark(sent, MARK.delivered);
      const aliceRow = contactButton(bob.page, alice.peerId);
      await aliceRow.getByLabel('1 unread', { exact: true }).waitFor({ timeout: PEER_TIMEOUT_MS });

      await bob.page.bringToFront();
      await aliceRow.click();
      await messageRow(bob.page, hello).waitFor({ timeout: PEER_TIMEOUT_MS });
      await waitForMark(sent, MARK.read);

      const reply = 'Hi alice, bob here';
      await send(bob.page, reply);
      await messageRow(alice.page, reply).waitFor({ timeout: PEER_TIMEOUT_MS });

      // An edit replaces the text in place.
      await alice.page.bringToFront();
      const edited = 'Hello again bob, alice here';
      await hoverAction(alice.page, hello, 'Edit message');
      // While it is edited the row shows a field in place of its text.
      const field = conversation(alice.page).getByRole('textbox', {
        name: 'Edit message',
        exact: true,
      });
      await field.fill(edited);
      await field.press('Enter');
      const seenEdit = messageRow(bob.page, edited);
      await seenEdit.getByText('(edited)', { exact: true }).waitFor({ timeout: PEER_TIMEOUT_MS });
      assert.equal(await messageRow(bob.page, hello).count(), 0);
      assert.equal(await messageRows(bob.page).count(), 2);

      // Bob reacts to the edited message: alice sees the chip, counted once and not hers.
      await bob.page.bringToFront();
      await hoverAction(bob.page, edited, 'React to message');
      await bob.page
        .getByRole('menu', { name: 'Quick reactions' })
        .getByRole('menuitem', { name: '👍', exact: true })
        .click();
      const chip = messageRow(alice.page, edited).getByRole('button', {
        name: '👍 reaction (1)',
        exact: true,
      });
      await chip.waitFor({ timeout: PEER_TIMEOUT_MS });
      assert.equal(await chip.getAttribute('aria-pressed'), 'false');
      assert.equal(
        await messageRow(bob.page, edited)
          .getByRole('button', { name: '👍 reaction (1)', exact: true })
          .getAttribute('aria-pressed'),
        'true',
      );

      // Alice deletes a message bob has seen: it goes from both sides.
      await alice.page.bringToFront();
      const regret = 'This one was a mistake';
      await send(alice.page, regret);
      await messageRow(bob.page, regret).waitFor({ timeout: PEER_TIMEOUT_MS });
      await hoverAction(alice.page, regret, 'Delete message');
      await messageRow(alice.page, regret).waitFor({ state: 'detached' });
      await messageRow(bob.page, regret).waitFor({ state: 'detached', timeout: PEER_TIMEOUT_MS });
      assert.equal(await messageRows(bob.page).count(), 2);

      // Typing: text in bob's composer shows alice the typing line; blanking it ends the line.
      const typingLine = conversation(alice.page).getByText('bob is typing...', { exact: true });
      await bob.page.bringToFront();
      await composer(bob.page).fill('Half a thou');
      await typingLine.waitFor({ timeout: PEER_TIMEOUT_MS });
      await composer(bob.page).fill('');
      await typingLine.waitFor({ state: 'detached', timeout: PEER_TIMEOUT_MS });

      // Bob's page goes away: alice's messages wait, queued, in her view.
      await bob.page.close();
      await offlineTag(alice.page).waitFor({ timeout: PEER_TIMEOUT_MS });
      await alice.page.bringToFront();
      const whileAway = ['Away message one', 'Away message two', 'Away message three'];
      for (const text of whileAway) {
        await send(alice.page, text);
        await waitForMark(messageRow(alice.page, text), MARK.queued);
      }

      // Bob comes back on the same host, still unlocked: the queue reaches him, in order.
      bob.page = await scene.page('bob (back)', bob.page.context());
      await bob.page.goto(bob.host.url);
      await waitForFrame(bob.page);
      await offlineTag(alice.page).waitFor({ state: 'detached', timeout: PEER_TIMEOUT_MS });
      for (const text of whileAway) {
        await waitForMark(messageRow(alice.page, text), MARK.delivered);
      }
      await contactButton(bob.page, alice.peerId)
        .getByLabel('3 unread', { exact: true })
        .waitFor({ timeout: PEER_TIMEOUT_MS });
      await contactButton(bob.page, alice.peerId).click();
      await messageRow(bob.page, whileAway[2]!).waitFor({ timeout: PEER_TIMEOUT_MS });
      assert.deepEqual(await shownInOrder(bob.page, [edited, reply, ...whileAway]), [
        edited,
        reply,
        ...whileAway,
      ]);
      for (const text of whileAway) await waitForMark(messageRow(alice.page, text), MARK.read);

      // Bob rotates his identity in the settings; connected peers are told, and the page
      // reloads into the new identity, which asks alice again.
      await bob.page.getByRole('button', { name: 'Settings', exact: true }).click();
      const rotate = bob.page.getByRole('region', { name: 'Rotate Identity', exact: true });
      await rotate.getByRole('button', { name: 'Rotate keypair', exact: true }).click();
      await rotate.getByLabel('Current password', { exact: true }).fill(PASSWORD);
      await rotate.getByLabel('New username', { exact: true }).fill('bob');
      await rotate
        .getByLabel('New password (min 8 characters)', { exact: true })
        .fill(NEW_PASSWORD);
      await rotate.getByLabel('Confirm new password', { exact: true }).fill(NEW_PASSWORD);
      const reloaded = bob.page.waitForEvent('load', { timeout: SCREEN_TIMEOUT_MS });
      await rotate.getByRole('button', { name: 'Confirm rotation', exact: true }).click();

      const rotationBar = conversation(alice.page)
        .getByRole('status')
        .filter({ hasText: /^bob rotated their identity keys \(new ID: [0-9a-f]{8}\.\.\.\)/ });
      await rotationBar.waitFor({ timeout: PEER_TIMEOUT_MS });
      const { public_key: newBobId } = await bob.host.invoke<{ public_key: string }>(
        'get_identity_info',
      );
      assert.notEqual(newBobId, bob.peerId);
      assert.match(await rotationBar.innerText(), new RegExp(`new ID: ${newBobId.slice(0, 8)}\\.`));
      await reloaded;
      await waitForFrame(bob.page);

      // The new ID asks alice as bob; she accepts it.
      await alice.page.bringToFront();
      const newBobRequest = requestRow(alice.page, newBobId);
      await newBobRequest.getByText('bob', { exact: true }).waitFor({ timeout: PEER_TIMEOUT_MS });
      await newBobRequest.getByRole('button', { name: 'accept', exact: true }).click();
      await rotationBar.getByRole('button', { name: 'acknowledge', exact: true }).click();
      await rotationBar.waitFor({ state: 'detached' });

      // The new ID's key differs from what the rotation notice pinned: alice is warned.
      await contactButton(alice.page, newBobId).click({ timeout: PEER_TIMEOUT_MS });
      const warning = conversation(alice.page)
        .getByRole('alert')
        .filter({ hasText: "bob's encryption key has changed" });
      await warning.waitFor({ timeout: PEER_TIMEOUT_MS });

      await contactButton(bob.page, alice.peerId).click({ timeout: PEER_TIMEOUT_MS });
      const aliceSees = await safetyNumberOf(alice.page, 'bob');
      const bobSees = await safetyNumberOf(bob.page, 'alice');
      assert.equal(aliceSees, bobSees);

      await alice.page.bringToFront();
      await warning.getByRole('button', { name: 'acknowledge', exact: true }).click();
      await warning.waitFor({ state: 'detached' });

      // Sealed both ways under the new identity; each side has the conversation open, so the
      // marks go on to read.
      for (const page of [alice.page, bob.page]) {
        await conversation(page)
          .locator('header')
          .getByText('encrypted', { exact: true })
          .waitFor({ timeout: PEER_TIMEOUT_MS });
      }
      const afterRotation = 'Welcome back, new bob';
      await send(alice.page, afterRotation);
      await messageRow(bob.page, afterRotation).waitFor({ timeout: PEER_TIMEOUT_MS });
      await waitForMark(messageRow(alice.page, afterRotation), MARK.read);
      const answer = 'New keys, same bob';
      await bob.page.bringToFront();
      await send(bob.page, answer);
      await messageRow(alice.page, answer).waitFor({ timeout: PEER_TIMEOUT_MS });
      await waitForMark(messageRow(bob.page, answer), MARK.read);
    }),
);
