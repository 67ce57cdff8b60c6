// Contact requests that cross, and one that is turned down: alice and bob add each other
// before either has answered, and both end up with an accepted contact and no request left;
// carol's request, declined by alice, stays declined however often carol asks again.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  addContact,
  contactButton,
  PEER_TIMEOUT_MS,
  requestRow,
  requestsRegion,
  startPeer,
  type Peer,
} from '../lib/conversation.js';
import { requireTestNamespace } from '../lib/sandbox.js';
import { inScene } from '../lib/scene.js';

const PASSWORD = 'Velvet-Meadow-58';

test(
  'simultaneous requests accept each other; a declined request stays declined',
  { timeout: 300_000 },
  () =>
    inScene(async (scene) => {
      requireTestNamespace();
      await scene.discovery();
      const [alice, bob, carol] = (await Promise.all(
        ['alice', 'bob', 'carol'].map((name) => startPeer(scene, name, PASSWORD)),
      )) as [Peer, Peer, Peer];

      // Both requests leave before either side can have heard of the other's.
      await Promise.all([addContact(alice.page, bob.peerId), addContact(bob.page, alice.peerId)]);
      await Promise.all([
        contactButton(alice.page, bob.peerId).waitFor({ timeout: PEER_TIMEOUT_MS }),
        contactButton(bob.page, alice.peerId).waitFor({ timeout: PEER_TIMEOUT_MS }),
      ]);
      // Nothing is left for either user to answer, and each sees the other as a contact.
      for (const [self, other] of [
        [alice, bob],
        [bob, alice],
      ] as const) {
        assert.equal(await requestsRegion(self.page).count(), 0);
        await contactButton(self.page, other.peerId).click();
        await self.page.getByRole('button', { name: `View peer info for ${other.name}` }).click();
        const info = self.page.getByRole('dialog', { name: 'Peer Info' });
        await info.getByRole('definition').getByText('Contact', { exact: true }).waitFor();
        await info.getByRole('button', { name: 'Close', exact: true }).click();
      }

      // Carol asks alice, who declines.
      await addContact(carol.page, alice.peerId);
      const carolRequest = requestRow(alice.page, carol.peerId);
      await carolRequest.getByText('carol', { exact: true }).waitFor({ timeout: PEER_TIMEOUT_MS });
      await carolRequest.getByRole('button', { name: 'decline', exact: true }).click();
      await carolRequest.waitFor({ state: 'detached' });

      // Carol asks again (her side keeps re-sending through the server, and she adds alice once
      // more). Alice's side says when it has turned a repeat away; the request never comes back.
      const ignored = alice.page.waitForEvent('console', {
        predicate: (line) =>
          line.text().includes(`ignoring contact request from ${carol.peerId.slice(0, 8)}...`),
        timeout: PEER_TIMEOUT_MS,
      });
      await addContact(carol.page, alice.peerId);
      await ignored;
      assert.equal(await carolRequest.count(), 0);
      assert.equal(await contactButton(alice.page, carol.peerId).count(), 0);
    }),
);
