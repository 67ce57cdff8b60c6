// Notifications, sounds and the settings screen as bob meets them. Alice writes to him while
// his window has the focus and while it has not (another page of his browser in front);
// his settings switch notifications and sounds off one at a time; a group invitation and a
// history catch-up arrive. Then his light theme outlasts a restart without a dark first
// frame, "Clear Messages" empties his search, a rotation brings him back under a new peer
// ID, and a reset sends him to the set-up screen.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import type { Locator, Page } from 'playwright-core';
import {
  becomeContacts,
  contactButton,
  MARK,
  messageRow,
  PEER_TIMEOUT_MS,
  send,
  startPeer,
  waitForMark,
  type Peer,
} from '../lib/conversation.js';
import { fillHistory, storedIds } from '../lib/history.js';
import {
  markNotices,
  noticesSince,
  recordNotices,
  waitForNotification,
  waitForPlays,
} from '../lib/notices.js';
import { restartDevice, startDevice, stopDevice, type Device } from '../lib/ownDevices.js';
import { recordRootClass, rootClassOf } from '../lib/rootClass.js';
import { requireTestNamespace } from '../lib/sandbox.js';
import { inScene } from '../lib/scene.js';
import { LANDING_SUBTITLE, pathOf, SCREEN_TIMEOUT_MS, waitForFrame } from '../lib/screens.js';
import { WindowFocus } from '../lib/windowFocus.js';

const PASSWORD = 'Lantern-Quay-27';
const NEW_PASSWORD = 'Lantern-Quay-28';
const CHOSEN_SOUND = 'icq';
const GROUP = 'Night Shift';
/** Rows of an old conversation that alice holds and bob does not. */
const HISTORY_ROWS = 6;
/** Enough for a shown message's arrival to finish what it does besides showing it. */
const ARRIVAL_SETTLE_MS = 1_000;
/** Sounds closer together than this are dropped: one a second at most. */
const SOUND_GAP_MS = 1_100;
/** A word of a message bob received, for the search before and after clearing. */
const SEARCHED_WORD = 'cormorants';

function settingsSection(page: Page, title: string): Locator {
  return page.getByRole('region', { name: title, exact: true });
}

async function openSettings(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await settingsSection(page, 'Danger Zone').waitFor();
}

async function closeSettings(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Close settings', exact: true }).click();
  await settingsSection(page, 'Danger Zone').waitFor({ state: 'detached' });
}

/** Sets one of the Notifications section's switches through the settings screen. */
async function setSwitch(page: Page, label: string, on: boolean): Promise<void> {
  await openSettings(page);
  await settingsSection(page, 'Notifications')
    .getByRole('checkbox', { name: label, exact: true })
    .setChecked(on);
  await closeSettings(page);
}

async function searchHits(peer: Peer, word: string): Promise<number> {
  const hits = await peer.host.invoke<unknown[]>('db_search_messages', { query: word, limit: 50 });
  return hits.length;
}

/** Polls the host's search until `done` holds for the number of hits. */
async function untilSearch(peer: Peer, word: string, done: (hits: number) => boolean) {
  const deadline = Date.now() + PEER_TIMEOUT_MS;
  let hits = await searchHits(peer, word);
  while (!done(hits)) {
    assert.ok(Date.now() < deadline, `search for "${word}" still finds ${hits}`);
    await sleep(250);
    hits = await searchHits(peer, word);
  }
}

/** Clicks `control` and waits for the page to load anew (the application reloads itself). */
async function clickAndReload(page: Page, control: Locator): Promise<void> {
  const reloaded = page.waitForEvent('load', { timeout: SCREEN_TIMEOUT_MS });
  await control.click();
  await reloaded;
}

const hasDark = (value: string) => value.split(/\s+/).includes('dark');

test(
  'notifications and sounds follow focus and settings; theme, clearing, rotation and reset',
  { timeout: 300_000 },
  () =>
    inScene(async (scene) => {
      requireTestNamespace();
      await scene.discovery();
      const [alice, bob] = (await Promise.all([
        startPeer(scene, 'alice', PASSWORD),
        startDevice(scene, 'bob', 'bob', PASSWORD, {
          beforeOpening: async (page) => {
            await recordNotices(page.context());
            await recordRootClass(page.context());
          },
        }),
      ])) as [Peer, Device];
      const focus = await WindowFocus.of(bob.page);

      // Focused, bob still hears of a contact request.
      let mark = await markNotices(bob.page);
      await becomeContacts(alice, bob);
      await waitForNotification(
        bob.page,
        { title: 'Contact Request', body: 'alice wants to add you as a contact' },
        PEER_TIMEOUT_MS,
      );
      assert.deepEqual((await noticesSince(bob.page, mark)).plays, []);

      // He picks a sound: it plays once as a preview.
      await focus.give();
      mark = await markNotices(bob.page);
      await openSettings(bob.page);
      await settingsSection(bob.page, 'Notifications')
        .getByRole('button', { name: CHOSEN_SOUND, exact: true })
        .click();
      await waitForPlays(bob.page, mark.plays, 5_000);
      assert.deepEqual((await noticesSince(bob.page, mark)).plays, [`/sounds/${CHOSEN_SOUND}.mp3`]);
      await closeSettings(bob.page);
      await contactButton(bob.page, alice.peerId).click();
      await contactButton(alice.page, bob.peerId).click();

      // A message while he looks: no notification, no sound. One while he is away: both, with
      // alice's name and the opened text. Had the first made either, it would come first.
      mark = await markNotices(bob.page);
      const seen = `The ${SEARCHED_WORD} are back on the pier`;
      await send(alice.page, seen);
      await messageRow(bob.page, seen).waitFor({ timeout: PEER_TIMEOUT_MS });
      // The row may show before the arrival has opened its own copy of the text and asked
      // whether the window has the focus; the focus stays until that is surely done.
      await waitForMark(messageRow(alice.page, seen), MARK.read);
      await sleep(ARRIVAL_SETTLE_MS);
      await focus.take();
      const unseen = 'Bring the spare lantern tonight';
      await send(alice.page, unseen);
      await waitForNotification(bob.page, { title: 'alice', body: unseen }, PEER_TIMEOUT_MS);
      assert.deepEqual(await noticesSince(bob.page, mark), {
        notifications: [{ title: 'alice', body: unseen, tag: alice.peerId }],
        plays: [`/sounds/${CHOSEN_SOUND}.mp3`],
      });

      // Each switch stops its own kind only: notifications off still plays; sounds off still
      // notifies.
      await focus.give();
      await setSwitch(bob.page, 'Desktop notifications', false);
      await focus.take();
      mark = await markNotices(bob.page);
      await sleep(SOUND_GAP_MS);
      const quiet = 'Tide turns at nine';
      await send(alice.page, quiet);
      await waitForPlays(bob.page, mark.plays, PEER_TIMEOUT_MS);

      await focus.give();
      await setSwitch(bob.page, 'Desktop notifications', true);
      await setSwitch(bob.page, 'Notification sounds', false);
      await focus.take();
      const silent = 'Ropes are coiled';
      await send(alice.page, silent);
      await waitForNotification(bob.page, { title: 'alice', body: silent }, PEER_TIMEOUT_MS);
      assert.deepEqual(await noticesSince(bob.page, mark), {
        notifications: [{ title: 'alice', body: silent, tag: alice.peerId }],
        plays: [`/sounds/${CHOSEN_SOUND}.mp3`],
      });
      await focus.give();
      await setSwitch(bob.page, 'Notification sounds', true);

      // Alice adds him to a group: he is told, focused as he is.
      mark = await markNotices(bob.page);
      await alice.page.bringToFront();
      await alice.page.getByRole('button', { name: '+ new group', exact: true }).click();
      const form = alice.page.getByRole('form', { name: 'New group' });
      await form.getByLabel('Group name', { exact: true }).fill(GROUP);
      await form.getByRole('checkbox', { name: 'bob', exact: true }).check();
      await form.getByRole('button', { name: 'create', exact: true }).click();
      await waitForNotification(
        bob.page,
        { title: 'Group Invitation', body: `alice added you to ${GROUP}` },
        PEER_TIMEOUT_MS,
      );
      assert.deepEqual((await noticesSince(bob.page, mark)).plays, []);

      // Alice's device holds an hour-old conversation bob never got; her page comes back and
      // the catch-up brings it to him, away as he is, without a word. Only the next live
      // message is announced. (A sound the catch-up played would be heard: the live one comes
      // more than the gap between sounds later.)
      await focus.take();
      mark = await markNotices(bob.page);
      const history = await fillHistory(
        alice.host,
        { peerId: alice.peerId, name: 'alice' },
        { peerId: bob.peerId, name: 'bob' },
        { count: HISTORY_ROWS, endsBefore: Date.now() - 3_600_000 },
      );
      await alice.page.reload();
      await waitForFrame(alice.page);
      const deadline = Date.now() + PEER_TIMEOUT_MS;
      for (;;) {
        const held = new Set(await storedIds(bob.host));
        if (history.every((id) => held.has(id))) break;
        assert.ok(Date.now() < deadline, 'the history did not reach bob');
        await sleep(500);
      }
      await sleep(SOUND_GAP_MS);
      await contactButton(alice.page, bob.peerId).click({ timeout: PEER_TIMEOUT_MS });
      const live = 'Caught up? Good.';
      await send(alice.page, live);
      await waitForNotification(bob.page, { title: 'alice', body: live }, PEER_TIMEOUT_MS);
      assert.deepEqual(await noticesSince(bob.page, mark), {
        notifications: [{ title: 'alice', body: live, tag: alice.peerId }],
        plays: [`/sounds/${CHOSEN_SOUND}.mp3`],
      });

      // The light theme, chosen with the switch, is there from the first script of the next
      // start on: the page is served dark and turns light before its body is parsed.
      await focus.give();
      await openSettings(bob.page);
      const themeSwitch = settingsSection(bob.page, 'Theme').getByRole('switch', {
        name: 'Toggle dark mode',
      });
      assert.equal(await themeSwitch.getAttribute('aria-checked'), 'true');
      await themeSwitch.click();
      assert.equal(await themeSwitch.getAttribute('aria-checked'), 'false');
      assert.ok(!hasDark((await bob.page.locator('html').getAttribute('class')) ?? ''));
      await stopDevice(bob);
      await restartDevice(scene, bob, PASSWORD);
      const root = await rootClassOf(bob.page);
      const [served, ...after] = root.states;
      assert.ok(served && hasDark(served.value), `served as ${JSON.stringify(root.states)}`);
      assert.ok(after.length > 0, 'the class never changed');
      assert.ok(!after[0]!.bodyParsed, `turned light only after the body was parsed`);
      assert.ok(
        after.every((state) => !hasDark(state.value)),
        `dark again: ${JSON.stringify(root.states)}`,
      );
      assert.ok(!hasDark(root.firstFrame!), `first frame drawn with "${root.firstFrame}"`);

      // "Clear Messages" leaves nothing to find.
      await untilSearch(bob, SEARCHED_WORD, (hits) => hits > 0);
      await openSettings(bob.page);
      const danger = settingsSection(bob.page, 'Danger Zone');
      await danger.getByRole('button', { name: 'Delete all messages', exact: true }).click();
      await danger.getByText('Permanently delete all chat history.', { exact: true }).waitFor();
      await danger.getByRole('button', { name: 'Confirm', exact: true }).click();
      await untilSearch(bob, SEARCHED_WORD, (hits) => hits === 0);
      assert.deepEqual(await bob.host.invoke('db_get_all_messages', {}), []);

      // A rotation reloads into the frame under a new peer ID, shown in the settings.
      const rotate = settingsSection(bob.page, 'Rotate Identity');
      await rotate.getByRole('button', { name: 'Rotate keypair', exact: true }).click();
      await rotate.getByLabel('Current password', { exact: true }).fill(PASSWORD);
      await rotate.getByLabel('New username', { exact: true }).fill('bob-rotated');
      await rotate
        .getByLabel('New password (min 8 characters)', { exact: true })
        .fill(NEW_PASSWORD);
      await rotate.getByLabel('Confirm new password', { exact: true }).fill(NEW_PASSWORD);
      await clickAndReload(
        bob.page,
        rotate.getByRole('button', { name: 'Confirm rotation', exact: true }),
      );
      await waitForFrame(bob.page);
      const rotated = await bob.host.invoke<{ public_key: string }>('get_identity_info');
      assert.match(rotated.public_key, /^[0-9a-f]{64}$/);
      assert.notEqual(rotated.public_key, bob.peerId);
      await openSettings(bob.page);
      await settingsSection(bob.page, 'Identity').getByText(rotated.public_key).waitFor();

      // A reset lands on the set-up screen with no identity left.
      await settingsSection(bob.page, 'Danger Zone')
        .getByRole('button', { name: 'Reset identity', exact: true })
        .click();
      await clickAndReload(
        bob.page,
        settingsSection(bob.page, 'Danger Zone').getByRole('button', {
          name: 'Confirm reset',
          exact: true,
        }),
      );
      await bob.page.getByText(LANDING_SUBTITLE).waitFor({ timeout: SCREEN_TIMEOUT_MS });
      assert.equal(pathOf(bob.page), '/setup');
      assert.equal(await bob.host.invoke('has_identity'), false);
    }),
);
