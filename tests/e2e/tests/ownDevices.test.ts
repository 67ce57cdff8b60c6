// Two devices of alice (the same username and password on two hosts) and her contact bob. The
// devices find each other and prove themselves; bob reaches both; what either device writes
// (a reply, an edit, a deletion, a message written while the network was down) shows on the
// other; and a device that was off finds the whole history when it comes back.
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { test } from 'node:test';
import type { Page } from 'playwright-core';
import {
  addContact,
  contactButton,
  conversation,
  messageRow,
  PEER_TIMEOUT_MS,
  requestRow,
  send,
  shownInOrder,
  startPeer,
  type Peer,
} from '../lib/conversation.js';
import {
  otherDevicesLine,
  restartDevice,
  startDevice,
  stopDevice,
  waitForProvenDevices,
  type Device,
} from '../lib/ownDevices.js';
import { requireTestNamespace } from '../lib/sandbox.js';
import { inScene } from '../lib/scene.js';
import { findTestAddress, removeAddress, restoreAddress } from '../lib/testNetwork.js';

const PASSWORD = 'Cedar-Lantern-73';

function deviceIdOf(page: Page): Promise<string | null> {
  return page.evaluate(() => localStorage.getItem('kelvoran:device-id'));
}

async function hoverAction(page: Page, text: string, action: string): Promise<void> {
  const row = messageRow(page, text);
  await row.hover();
  await row.getByRole('button', { name: action, exact: true }).click();
}

async function openConversation(page: Page, peerId: string): Promise<void> {
  await page.bringToFront();
  await contactButton(page, peerId).click({ timeout: PEER_TIMEOUT_MS });
  await conversation(page).waitFor();
}

async function showsAll(page: Page, texts: readonly string[]): Promise<void> {
  for (const text of texts) await messageRow(page, text).waitFor({ timeout: PEER_TIMEOUT_MS });
}

async function messageIdOf(page: Page, text: string): Promise<string> {
  const id = await messageRow(page, text).getAttribute('data-message-id');
  assert.ok(id, `no message ID on the row of ${text}`);
  return id;
}

interface StoredMessage {
  id: string;
  senderPeerId: string;
  recipientPeerId: string;
  body: string;
  timestamp: number;
}

/** What the device's database holds of its messages, in ID order, as comparable text. */
async function storedHistory(device: Peer): Promise<string[]> {
  const rows = await device.host.invoke<StoredMessage[]>('db_get_all_messages', {});
  return rows
    .map((row) => `${row.id} ${row.senderPeerId.slice(0, 8)} ${row.timestamp} ${row.body}`)
    .sort();
}

/** Waits until both devices' databases hold the same messages; answers them. */
async function untilSameHistory(a: Peer, b: Peer): Promise<string[]> {
  const deadline = Date.now() + PEER_TIMEOUT_MS;
  for (;;) {
    const [first, second] = await Promise.all([storedHistory(a), storedHistory(b)]);
    if (JSON.stringify(first) === JSON.stringify(second)) return first;
    if (Date.now() > deadline) {
      assert.deepEqual(second, first, `${b.name} holds what ${a.name} holds`);
    }
    await sleep(500);
  }
}

test(
  'own devices: pairwise sessions, one history on both, catch-up after each was off',
  { timeout: 420_000 },
  () =>
    inScene(async (scene) => {
      requireTestNamespace();
      await scene.discovery();
      const [a1, a2] = (await Promise.all(
        ['alice-1', 'alice-2'].map((name) => startDevice(scene, name, 'alice', PASSWORD)),
      )) as [Device, Device];
      const bob = await startPeer(scene, 'bob', PASSWORD);
      assert.equal(a2.peerId, a1.peerId, 'one identity on both devices');
      assert.notEqual(bob.peerId, a1.peerId);

      // The devices meet without any request and prove themselves to each other.
      for (const device of [a1, a2]) {
        await otherDevicesLine(device.page, 1).waitFor({ timeout: PEER_TIMEOUT_MS });
      }
      const ids = [await deviceIdOf(a1.page), await deviceIdOf(a2.page)];
      assert.ok(ids[0] && ids[1] && ids[0] !== ids[1], `two device IDs: ${ids.join(', ')}`);
      const seenBy1 = await waitForProvenDevices(a1.page, 1);
      const seenBy2 = await waitForProvenDevices(a2.page, 1);
      assert.deepEqual(
        [seenBy1.ownDevices[0]!.deviceId, seenBy2.ownDevices[0]!.deviceId],
        [ids[1], ids[0]],
      );

      // Contacts are kept per device: alice asks bob from both devices, and his one
      // acceptance, sent while a session with each is open, reaches both.
      for (const device of [a1, a2]) {
        await device.page.bringToFront();
        await addContact(device.page, bob.peerId);
      }
      for (const device of [a1, a2]) {
        await device.page.waitForFunction(
          (bobId) => window.__kelvoranNetwork?.snapshot().openPeerIds.includes(bobId),
          bob.peerId,
          { timeout: PEER_TIMEOUT_MS, polling: 250 },
        );
      }
      const asked = requestRow(bob.page, a1.peerId);
      await asked.waitFor({ timeout: PEER_TIMEOUT_MS });
      await asked.getByRole('button', { name: 'accept', exact: true }).click();
      for (const [page, peerId] of [
        [a1.page, bob.peerId],
        [a2.page, bob.peerId],
        [bob.page, a1.peerId],
      ] as const) {
        await contactButton(page, peerId).waitFor({ timeout: PEER_TIMEOUT_MS });
      }

      // Bob's message reaches both devices.
      await openConversation(bob.page, a1.peerId);
      for (const device of [a1, a2]) await openConversation(device.page, bob.peerId);
      const hello = 'Hello alice, bob here';
      await send(bob.page, hello);
      await showsAll(a1.page, [hello]);
      await showsAll(a2.page, [hello]);

      // The first device's reply, edit and deletion show on the second.
      const reply = 'Hi bob, alice on her first device';
      await a1.page.bringToFront();
      await send(a1.page, reply);
      await showsAll(a2.page, [reply]);
      const edited = 'Hi bob, alice on her first device (edited text)';
      await hoverAction(a1.page, reply, 'Edit message');
      const field = conversation(a1.page).getByRole('textbox', {
        name: 'Edit message',
        exact: true,
      });
      await field.fill(edited);
      await field.press('Enter');
      await messageRow(a2.page, edited)
        .getByText('(edited)', { exact: true })
        .waitFor({ timeout: PEER_TIMEOUT_MS });
      assert.equal(await messageRow(a2.page, reply).filter({ hasNotText: edited }).count(), 0);
      const regret = 'A message alice takes back';
      await send(a1.page, regret);
      await showsAll(a2.page, [regret]);
      await a1.page.bringToFront();
      await hoverAction(a1.page, regret, 'Delete message');
      await messageRow(a1.page, regret).waitFor({ state: 'detached' });
      await messageRow(a2.page, regret).waitFor({ state: 'detached', timeout: PEER_TIMEOUT_MS });

      // With the network down, the second device writes first, then the first device: the
      // second device's message carries the lower ID, and still shows on the first, before
      // the first's own.
      const testAddress = await findTestAddress();
      scene.onClose(() => restoreAddress(testAddress));
      await removeAddress(testAddress);
      const early = 'Written on the second device while apart';
      const late = 'Written on the first device while apart';
      await a2.page.bringToFront();
      await send(a2.page, early);
      await messageRow(a2.page, early).waitFor();
      await sleep(50);
      await a1.page.bringToFront();
      await send(a1.page, late);
      await messageRow(a1.page, late).waitFor();
      assert.ok(
        (await messageIdOf(a2.page, early)) < (await messageIdOf(a1.page, late)),
        'the second device wrote the lower ID',
      );
      await restoreAddress(testAddress);
      await showsAll(a1.page, [early]);
      await showsAll(a2.page, [late]);
      const soFar = [hello, edited, early, late];
      for (const peer of [a1, a2, bob]) {
        await showsAll(peer.page, soFar);
        assert.deepEqual(await shownInOrder(peer.page, soFar), soFar, `${peer.name}'s order`);
      }
      await untilSameHistory(a1, a2);

      // The second device is off while bob and the first device write; back, it has it all.
      await stopDevice(a2);
      const whileSecondOff = ['Bob, while the second device is off', 'Alice-1, while it is off'];
      await send(bob.page, whileSecondOff[0]!);
      await showsAll(a1.page, [whileSecondOff[0]!]);
      await send(a1.page, whileSecondOff[1]!);
      await showsAll(bob.page, [whileSecondOff[1]!]);
      await restartDevice(scene, a2, PASSWORD);
      // It comes back as the same device.
      assert.equal((await waitForProvenDevices(a1.page, 1)).ownDevices[0]!.deviceId, ids[1]);
      await openConversation(a2.page, bob.peerId);
      await showsAll(a2.page, [...soFar, ...whileSecondOff]);

      // Then the first device is off while bob and the second device write.
      await stopDevice(a1);
      const whileFirstOff = ['Bob, while the first device is off', 'Alice-2, while it is off'];
      await send(bob.page, whileFirstOff[0]!);
      await showsAll(a2.page, [whileFirstOff[0]!]);
      await send(a2.page, whileFirstOff[1]!);
      await showsAll(bob.page, [whileFirstOff[1]!]);
      await restartDevice(scene, a1, PASSWORD);
      await openConversation(a1.page, bob.peerId);
      const all = [...soFar, ...whileSecondOff, ...whileFirstOff];
      await showsAll(a1.page, all);
      for (const device of [a1, a2]) {
        assert.deepEqual(await shownInOrder(device.page, all), all, `${device.name} shows it all`);
      }
      assert.equal((await untilSameHistory(a1, a2)).length, all.length);
    }),
);
