// Three users, one group: alice is a contact of bob and of carol, who are not each other's;
// alice makes the group in the sidebar's form, bob and carol are in it at once, and all three
// chat in it with names, reactions and read marks. Carol then misses a talk and catches up;
// misses her removal, comes back still showing the group, and is refused.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { Locator, Page } from 'playwright-core';
import {
  becomeContacts,
  contactButton,
  MARK,
  offlineTag,
  PEER_TIMEOUT_MS,
  startPeer,
  waitForMark,
  type Peer,
} from '../lib/conversation.js';
import { requireTestNamespace } from '../lib/sandbox.js';
import { inScene, type Scene } from '../lib/scene.js';
import { waitForFrame } from '../lib/screens.js';

const PASSWORD = 'Amber-Orchard-31';
const GROUP = 'friends';

function groupsRegion(page: Page): Locator {
  return page.getByRole('region', { name: 'groups', exact: true });
}

function groupView(page: Page): Locator {
  return page.getByRole('region', { name: `Group ${GROUP}`, exact: true });
}

function groupRow(view: Locator, text: string): Locator {
  return view.locator('[data-message-id]').filter({ hasText: text });
}

async function openGroup(page: Page): Promise<Locator> {
  await page.bringToFront();
  await groupsRegion(page)
    .getByRole('button', { name: new RegExp(`^${GROUP}`) })
    .click({ timeout: PEER_TIMEOUT_MS });
  const view = groupView(page);
  await view.waitFor();
  return view;
}

async function sendInGroup(view: Locator, text: string): Promise<void> {
  const field = view.getByRole('textbox', { name: `Message ${GROUP}`, exact: true });
  await field.fill(text);
  await field.press('Enter');
}

/** Of the given texts, those the view's rows show, top to bottom, one entry per row. */
async function shownInGroup(view: Locator, texts: readonly string[]): Promise<string[]> {
  const rows = await view
    .locator('[data-message-id]')
    .evaluateAll((nodes) => nodes.map((node) => node.textContent ?? ''));
  return rows.flatMap((row) => texts.filter((text) => row.includes(text)));
}

/** Waits until each text shows in a row of its own (decrypted, for an encrypted one). */
async function showsAll(view: Locator, texts: readonly string[]): Promise<void> {
  for (const text of texts) await groupRow(view, text).waitFor({ timeout: PEER_TIMEOUT_MS });
}

async function messageIdOf(view: Locator, text: string): Promise<string> {
  const id = await groupRow(view, text).getAttribute('data-message-id');
  assert.ok(id, `no message ID on the row of ${text}`);
  return id;
}

/** Settles when the page logs a line containing `text`; ask before what makes it log. */
function logLine(page: Page, text: string): Promise<unknown> {
  return page.waitForEvent('console', {
    predicate: (message) => message.text().includes(text),
    timeout: PEER_TIMEOUT_MS,
  });
}

const peer8 = (peer: Peer) => peer.peerId.slice(0, 8);

/**
 * The peer's page closes; alice (looking at her conversation with it) and bob see its sessions
 * end.
 */
async function goOffline(peer: Peer, alice: Peer, bob: Peer): Promise<void> {
  await alice.page.bringToFront();
  await contactButton(alice.page, peer.peerId).click();
  const bobSeesIt = logLine(bob.page, `data channel closed with ${peer8(peer)}...`);
  await peer.page.close();
  await offlineTag(alice.page).waitFor({ timeout: PEER_TIMEOUT_MS });
  await bobSeesIt;
}

/**
 * The peer's page opens again on its still unlocked host; with `waitFor`, until its sessions
 * with those peers are open.
 */
async function comeBack(scene: Scene, peer: Peer, waitFor: readonly Peer[] = []): Promise<void> {
  const page = await scene.page(`${peer.name} (back)`, peer.page.context());
  const opened = waitFor.map((other) => logLine(page, `data channel open with ${peer8(other)}...`));
  await page.goto(peer.host.url);
  await waitForFrame(page);
  await Promise.all(opened);
  peer.page = page;
}

/** The group key the peer's core holds, opened from its sealed form. */
async function storedGroupKey(peer: Peer, groupId: string): Promise<string> {
  const rows =
    await peer.host.invoke<{ groupId: string; symmetricKey: string }[]>('db_get_all_group_keys');
  const row = rows.find((r) => r.groupId === groupId);
  assert.ok(row, `${peer.name} stores no key for the group`);
  return peer.host.invoke<string>('decrypt_at_rest', { ciphertextHex: row.symmetricKey });
}

interface StoredMessage {
  id: string;
  body: string;
  encrypted: boolean;
}

async function storedMessages(peer: Peer): Promise<Map<string, StoredMessage>> {
  const rows = await peer.host.invoke<StoredMessage[]>('db_get_all_messages', {});
  return new Map(rows.map((row) => [row.id, row]));
}

test(
  'a group made in the form: chat, catch-up after being away, removal and its refusal',
  { timeout: 300_000 },
  () =>
    inScene(async (scene) => {
      requireTestNamespace();
      await scene.discovery();
      const [alice, bob, carol] = (await Promise.all(
        ['alice', 'bob', 'carol'].map((name) => startPeer(scene, name, PASSWORD)),
      )) as [Peer, Peer, Peer];
      await becomeContacts(alice, bob);
      await becomeContacts(alice, carol);

      await alice.page.bringToFront();
      await groupsRegion(alice.page)
        .getByRole('button', { name: '+ new group', exact: true })
        .click();
      const form = alice.page.getByRole('form', { name: 'New group' });
      await form.getByLabel('Group name', { exact: true }).fill(`  ${GROUP} `);
      await form.getByRole('checkbox', { name: 'bob', exact: true }).check();
      await form.getByRole('checkbox', { name: 'carol', exact: true }).check();
      await form.getByRole('button', { name: 'create', exact: true }).click();
      const aliceView = groupView(alice.page);
      await aliceView.waitFor({ timeout: PEER_TIMEOUT_MS });
      await aliceView.getByText('encrypted', { exact: true }).waitFor();

      const hello = 'Hello group, alice here';
      await sendInGroup(aliceView, hello);
      for (const peer of [bob, carol]) {
        // The invitation makes them members at once; the message counts unread.
        await groupsRegion(peer.page)
          .getByLabel('1 unread', { exact: true })
          .waitFor({ timeout: PEER_TIMEOUT_MS });
      }
      const bobView = await openGroup(bob.page);
      await groupRow(bobView, hello).getByText('alice', { exact: true }).waitFor();
      await sendInGroup(bobView, 'bob says hi');
      const carolView = await openGroup(carol.page);
      await groupRow(carolView, 'bob says hi').waitFor({ timeout: PEER_TIMEOUT_MS });
      await groupRow(carolView, hello).waitFor();
      await sendInGroup(carolView, 'carol too');
      for (const view of [aliceView, bobView]) {
        await groupRow(view, 'carol too').getByText('carol', { exact: true }).waitFor({
          timeout: PEER_TIMEOUT_MS,
        });
      }
      await groupRow(aliceView, hello)
        .getByRole('img', { name: 'Read by recipient', exact: true })
        .waitFor({ timeout: PEER_TIMEOUT_MS });

      // Bob reacts to alice's message; alice and carol see it.
      await bob.page.bringToFront();
      const bobsCopy = groupRow(bobView, hello);
      await bobsCopy.hover();
      await bobsCopy.getByRole('button', { name: 'React to message', exact: true }).click();
      await bob.page.getByRole('menuitem', { name: '🎉', exact: true }).click();
      for (const view of [aliceView, carolView]) {
        await groupRow(view, hello)
          .getByRole('button', { name: '🎉 reaction (1)', exact: true })
          .waitFor({ timeout: PEER_TIMEOUT_MS });
      }
      assert.equal(await groupRow(aliceView, hello).count(), 1);
      const beforeRemoval = [hello, 'bob says hi', 'carol too'];

      // Carol is away while alice and bob talk; bob's last comes while alice looks elsewhere,
      // so only carol can mark it read.
      await goOffline(carol, alice, bob);
      await openGroup(alice.page);
      const away = ['alice, with carol away', 'bob, with carol away', 'bob, alice elsewhere'];
      await sendInGroup(aliceView, away[0]!);
      await groupRow(bobView, away[0]!).waitFor({ timeout: PEER_TIMEOUT_MS });
      await sendInGroup(bobView, away[1]!);
      await groupRow(aliceView, away[1]!).waitFor({ timeout: PEER_TIMEOUT_MS });
      await contactButton(alice.page, carol.peerId).click();
      await sendInGroup(bobView, away[2]!);
      await waitForMark(groupRow(bobView, away[2]!), MARK.delivered);
      beforeRemoval.push(...away);

      // She opens the group as soon as the catch-up shows, whichever session is up by then.
      await comeBack(scene, carol);
      await groupsRegion(carol.page)
        .getByLabel('3 unread', { exact: true })
        .waitFor({ timeout: PEER_TIMEOUT_MS });
      const carolBack = await openGroup(carol.page);
      await showsAll(carolBack, beforeRemoval);
      assert.deepEqual(await shownInGroup(carolBack, beforeRemoval), beforeRemoval);
      await waitForMark(groupRow(bobView, away[2]!), MARK.read);

      // Carol is away again while alice removes her; alice and bob go on without her.
      await goOffline(carol, alice, bob);
      await openGroup(alice.page);
      await waitForMark(groupRow(aliceView, away[0]!), MARK.read);
      await aliceView.getByRole('button', { name: '3 members', exact: true }).click();
      const members = aliceView.getByRole('region', { name: 'Members', exact: true });
      await members.getByRole('button', { name: 'Remove carol', exact: true }).click();
      await members.getByText('remove?', { exact: true }).waitFor();
      await members.getByRole('button', { name: 'yes', exact: true }).click();
      await aliceView.getByRole('button', { name: '2 members', exact: true }).waitFor();
      await bobView
        .getByRole('button', { name: '2 members', exact: true })
        .waitFor({ timeout: PEER_TIMEOUT_MS });
      const after = ['alice, after the removal', 'bob, after the removal'];
      await sendInGroup(aliceView, after[0]!);
      await groupRow(bobView, after[0]!).waitFor({ timeout: PEER_TIMEOUT_MS });
      await sendInGroup(bobView, after[1]!);
      await groupRow(aliceView, after[1]!).waitFor({ timeout: PEER_TIMEOUT_MS });

      // Back, carol still shows the group and writes to it once both sessions are up; alice
      // and bob refuse it, and alice's answer ends carol's membership on her side too.
      await comeBack(scene, carol, [alice, bob]);
      const carolLate = await openGroup(carol.page);
      await carolLate.getByRole('button', { name: '3 members', exact: true }).waitFor();
      const [groupRecord] = await alice.host.invoke<{ id: string }[]>('db_get_groups');
      assert.ok(groupRecord);
      const groupId = groupRecord.id;
      const refusal = `rejected group message from ${peer8(carol)}... — not a member of ${groupId.slice(0, 8)}...`;
      const refused = [alice, bob].map((peer) => logLine(peer.page, refusal));
      const unaware = 'carol, unaware of the removal';
      await sendInGroup(carolLate, unaware);
      await Promise.all(refused);
      await carolLate
        .getByText('You are no longer a member of this group.', { exact: true })
        .waitFor({ timeout: PEER_TIMEOUT_MS });
      await carolLate.getByRole('button', { name: 'Delete group', exact: true }).waitFor();
      const unawareId = await messageIdOf(carolLate, unaware);
      for (const [peer, view] of [
        [alice, aliceView],
        [bob, bobView],
      ] as const) {
        assert.equal(await groupRow(view, unaware).count(), 0, `${peer.name} shows it`);
        assert.equal((await storedMessages(peer)).has(unawareId), false, `${peer.name} stores it`);
      }

      // Carol's database holds nothing said after her removal, and her key does not open it.
      const laterIds = [
        await messageIdOf(aliceView, after[0]!),
        await messageIdOf(bobView, after[1]!),
      ];
      const carolStored = await storedMessages(carol);
      assert.ok(carolStored.has(await messageIdOf(carolLate, away[2]!)));
      for (const id of laterIds) assert.equal(carolStored.has(id), false);
      const aliceStored = await storedMessages(alice);
      const laterBody = aliceStored.get(laterIds[0]!);
      const earlierBody = aliceStored.get(await messageIdOf(aliceView, hello));
      assert.ok(laterBody?.encrypted && earlierBody?.encrypted);
      const open = (peer: Peer, keyHex: string, body: StoredMessage) =>
        peer.host.invoke<string>('decrypt_group_message', { keyHex, ciphertextHex: body.body });
      const carolKey = await storedGroupKey(carol, groupId);
      assert.equal(await open(carol, carolKey, earlierBody), hello);
      await assert.rejects(open(carol, carolKey, laterBody));
      assert.equal(await open(bob, await storedGroupKey(bob, groupId), laterBody), after[0]);

      // After a reload alice and bob still read what was said before the key changed.
      for (const peer of [alice, bob]) {
        await peer.page.reload();
        await waitForFrame(peer.page);
        const view = await openGroup(peer.page);
        await showsAll(view, [...beforeRemoval, ...after]);
        assert.deepEqual(await shownInGroup(view, beforeRemoval), beforeRemoval);
      }
    }),
);
