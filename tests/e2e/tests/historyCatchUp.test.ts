// A long history reaches a fresh device of the same identity: 20,000 messages in parts that
// fit a data channel, with the sidebar telling of the catch-up while it runs. Then the fresh
// device writes thousands of rows of its own while the first is off, so that its feed is far
// ahead of the first's; what the first writes afterwards still arrives, and a restart fetches
// nothing a second time.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { setTimeout as sleep } from 'node:timers/promises';
import { test } from 'node:test';
import {
  becomeContacts,
  contactButton,
  messageRow,
  PEER_TIMEOUT_MS,
  send,
  startPeer,
} from '../lib/conversation.js';
import type { HeadlessHost } from '../lib/headlessHost.js';
import { fillHistory, storedIds } from '../lib/history.js';
import {
  fullSnapshot,
  metric,
  progressOf,
  recordStatusLines,
  restartDevice,
  startDevice,
  statusLinesSeen,
  stopDevice,
  waitForProvenDevices,
  type Device,
} from '../lib/ownDevices.js';
import { requireTestNamespace } from '../lib/sandbox.js';
import { inScene } from '../lib/scene.js';

const PASSWORD = 'Harbour-Quill-85';
const HISTORY = 20_000;
/** Rows the fresh device writes on its own, moving its feed far past the first device's. */
const AHEAD = 3_000;
/** A part of a feed answer is at most this much wire text: what a data channel sends at once. */
const MAX_PART_CHARS = 256 * 1024;
const CATCH_UP_TIMEOUT_MS = 240_000;
const SYNCING = /^Syncing history from your other device… \d+ messages$/;
const PAUSED = 'History sync paused — retrying';

/** Waits until the host's database holds exactly `expected` (sorted IDs). */
async function untilHolds(host: HeadlessHost, expected: readonly string[], what: string) {
  const deadline = Date.now() + CATCH_UP_TIMEOUT_MS;
  for (;;) {
    const held = await storedIds(host);
    if (held.length === expected.length && held.every((id, i) => id === expected[i])) return;
    if (Date.now() > deadline) {
      const missing = expected.filter((id) => !held.includes(id)).slice(0, 5);
      assert.fail(`${what}: holds ${held.length} of ${expected.length}; missing ${missing}`);
    }
    // Each look reads every row; looking seldom leaves the database to the catch-up.
    await sleep(3000);
  }
}

test(
  'history catch-up: 20,000 messages in bounded parts; a device far ahead still gets news',
  { timeout: 600_000 },
  () =>
    inScene(async (scene) => {
      requireTestNamespace();
      await scene.discovery();
      const a1 = await startDevice(scene, 'alice-1', 'alice', PASSWORD);
      const bob = await startPeer(scene, 'bob', PASSWORD);
      await becomeContacts(a1, bob);
      const alice = { peerId: a1.peerId, name: 'alice' };
      // The history is with someone who never comes online: a device that catches up sends
      // what it finds still queued to a peer it meets, which would be news of its own here.
      const carol = { peerId: randomBytes(32).toString('hex'), name: 'carol' };
      await fillHistory(a1.host, alice, carol, {
        count: HISTORY,
        endsBefore: Date.now() - 3_600_000,
      });
      const held = await storedIds(a1.host);
      assert.equal(held.length, HISTORY);

      // A fresh device of alice's takes it all in, in parts, telling of it meanwhile.
      const a2: Device = await startDevice(scene, 'alice-2', 'alice', PASSWORD, {
        beforeOpening: recordStatusLines,
      });
      await untilHolds(a2.host, held, 'the fresh device');
      const [firstDevice] = (await waitForProvenDevices(a2.page, 1)).ownDevices;
      await a2.page.getByRole('status').filter({ hasText: SYNCING }).waitFor({
        state: 'detached',
        timeout: PEER_TIMEOUT_MS,
      });
      const seen = await statusLinesSeen(a2.page);
      assert.ok(
        seen.some((line) => SYNCING.test(line)),
        `no catch-up line among ${JSON.stringify(seen)}`,
      );
      assert.ok(!seen.includes(PAUSED), 'the catch-up paused');
      const caughtUp = await fullSnapshot(a2.page);
      assert.ok(caughtUp.sync.partsReceived > 1, `${caughtUp.sync.partsReceived} part(s)`);
      assert.ok(caughtUp.sync.largestPartChars > 0);
      assert.ok(
        caughtUp.sync.largestPartChars <= MAX_PART_CHARS,
        `a part of ${caughtUp.sync.largestPartChars} characters`,
      );
      for (const device of [a1, a2]) {
        const snapshot = await fullSnapshot(device.page);
        assert.equal(metric(snapshot, 'webrtc.rejected'), 0, `${device.name} rejected`);
        assert.equal(metric(snapshot, 'sync.rejected_changes'), 0, `${device.name} dropped`);
      }

      // While the first device is off, the second writes thousands of rows of its own: its
      // feed is far ahead of the first's when they meet again.
      await stopDevice(a1);
      const ahead = await fillHistory(a2.host, alice, carol, {
        count: AHEAD,
        endsBefore: Date.now() - 60_000,
        first: HISTORY,
      });
      await restartDevice(scene, a1, PASSWORD);
      await contactButton(a1.page, bob.peerId).click({ timeout: PEER_TIMEOUT_MS });
      const laterIds: string[] = [];
      for (const text of ['Later, from the first device', 'Later still, from the first device']) {
        await send(a1.page, text);
        const id = await messageRow(a1.page, text).getAttribute('data-message-id');
        assert.ok(id);
        laterIds.push(id);
        await untilHolds(a2.host, [...held, ...ahead, ...laterIds].sort(), 'the second device');
      }
      await untilHolds(a1.host, [...held, ...ahead, ...laterIds].sort(), 'the first device');

      // Back after a restart, the second device asks again and gets one empty part.
      const progress = progressOf(caughtUp.sync, a1.peerId, firstDevice!.deviceId);
      const before = progressOf(
        (await fullSnapshot(a2.page)).sync,
        a1.peerId,
        firstDevice!.deviceId,
      );
      assert.ok(before > progress, `progress ${progress}, then ${before}`);
      await stopDevice(a2);
      await restartDevice(scene, a2, PASSWORD);
      await a2.page.waitForFunction(
        () => (window.__kelvoranNetwork?.snapshot().sync?.partsReceived ?? 0) > 0,
        undefined,
        { timeout: PEER_TIMEOUT_MS, polling: 250 },
      );
      // Pushes that follow the first device's writes come in parts of their own.
      await sleep(3_000);
      const { sync } = await fullSnapshot(a2.page);
      assert.ok(sync.largestPartChars < 1_000, `a part of ${sync.largestPartChars} characters`);
      assert.equal(progressOf(sync, a1.peerId, firstDevice!.deviceId), before);
      assert.equal((await storedIds(a2.host)).length, held.length + ahead.length + 2);
    }),
);
