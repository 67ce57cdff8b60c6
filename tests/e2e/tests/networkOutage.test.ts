// The test network's address goes away for 10 s in the middle of a conversation and comes
// back. Neither page is reloaded: the session between them recovers by itself, and every
// message either side sent meanwhile reaches the other exactly once, in the order it was
// written, with its delivered and read marks.
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { test } from 'node:test';
import {
  becomeContacts,
  contactButton,
  MARK,
  messageRow,
  offlineTag,
  PEER_TIMEOUT_MS,
  send,
  shownInOrder,
  startPeer,
  waitForMark,
  type Peer,
} from '../lib/conversation.js';
import { requireTestNamespace } from '../lib/sandbox.js';
import { inScene } from '../lib/scene.js';
import { findTestAddress, removeAddress, restoreAddress } from '../lib/testNetwork.js';

const PASSWORD = 'Granite-Harbor-64';
/** How long the address stays away: longer than ICE takes to call the path dead. */
const OUTAGE_MS = 10_000;

test('sessions recover after the network address is gone for 10 s', { timeout: 300_000 }, () =>
  inScene(async (scene) => {
    requireTestNamespace();
    await scene.discovery();
    const [alice, bob] = (await Promise.all(
      ['alice', 'bob'].map((name) => startPeer(scene, name, PASSWORD)),
    )) as [Peer, Peer];
    await becomeContacts(alice, bob);
    for (const [self, other] of [
      [alice, bob],
      [bob, alice],
    ] as const) {
      await contactButton(self.page, other.peerId).click();
      await offlineTag(self.page).waitFor({ state: 'detached', timeout: PEER_TIMEOUT_MS });
    }

    const before = { alice: 'Before the outage, from alice', bob: 'Before the outage, from bob' };
    await send(alice.page, before.alice);
    await send(bob.page, before.bob);
    await waitForMark(messageRow(alice.page, before.alice), MARK.read);
    await waitForMark(messageRow(bob.page, before.bob), MARK.read);

    const testAddress = await findTestAddress();
    // Whatever happens below, the later tests of the run get their network back.
    scene.onClose(() => restoreAddress(testAddress));
    await removeAddress(testAddress);
    const written: { from: Peer; to: Peer; text: string }[] = [];
    for (let i = 1; i <= 3; i += 1) {
      for (const [from, to] of [
        [alice, bob],
        [bob, alice],
      ] as const) {
        const text = `During the outage, ${from.name} number ${i}`;
        await send(from.page, text);
        written.push({ from, to, text });
      }
    }
    await sleep(OUTAGE_MS);
    await restoreAddress(testAddress);

    for (const { from, to, text } of written) {
      await messageRow(to.page, text).waitFor({ timeout: PEER_TIMEOUT_MS });
      await waitForMark(messageRow(from.page, text), MARK.read);
    }
    // Each page shows every message once, each side's in the order it was written.
    const all = [before.alice, before.bob, ...written.map(({ text }) => text)];
    for (const peer of [alice, bob]) {
      const shown = await shownInOrder(peer.page, all);
      assert.deepEqual([...shown].sort(), [...all].sort(), `${peer.name} shows each once`);
      for (const author of [alice, bob]) {
        const own = written.filter(({ from }) => from === author).map(({ text }) => text);
        assert.deepEqual(
          shown.filter((text) => own.includes(text)),
          own,
          `${peer.name} shows ${author.name}'s messages in order`,
        );
      }
    }

    // The recovered session carries new messages as before.
    const after = 'After the outage, from alice';
    await send(alice.page, after);
    await messageRow(bob.page, after).waitFor({ timeout: PEER_TIMEOUT_MS });
    await waitForMark(messageRow(alice.page, after), MARK.read);
  }),
);
