// Two peers whose connections may only use relayed candidates reach each other through the
// TURN relay the discovery server hands out: the data channel opens over coturn, with
// credentials derived from the secret the two servers share.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DISCOVERY_URL } from '../lib/discoveryServer.js';
import { waitForPeer } from '../lib/network.js';
import { forceRelay, selectedCandidateTypes } from '../lib/relay.js';
import { requireTestNamespace } from '../lib/sandbox.js';
import { inScene } from '../lib/scene.js';
import { createIdentity } from '../lib/screens.js';

const PASSWORD = 'Amber-Orchard-31';
const PEER_TIMEOUT_MS = 90_000;

test(
  'peers limited to relayed candidates connect through the TURN relay',
  { timeout: 240_000 },
  () =>
    inScene(async (scene) => {
      requireTestNamespace();
      const turn = await scene.turn();
      await scene.discovery(turn.discoveryArgs());
      const peers = await Promise.all(
        (['alice', 'bob'] as const).map(async (name) => {
          const host = await scene.host(`host ${name}`, await scene.tempDir());
          const page = await scene.page(name);
          await forceRelay(page);
          await page.goto(host.url);
          await createIdentity(page, name, PASSWORD);
          const { public_key } = await host.invoke<{ public_key: string }>('get_identity_info');
          return { page, peerId: public_key };
        }),
      );
      const [alice, bob] = peers as [(typeof peers)[0], (typeof peers)[0]];

      await alice.page.getByRole('button', { name: 'Add contact', exact: true }).click();
      const dialog = alice.page.getByRole('dialog', { name: 'Add Contact' });
      await dialog.getByLabel('Peer ID', { exact: true }).fill(bob.peerId);
      await dialog.getByRole('button', { name: 'Send Request', exact: true }).click();
      const requests = bob.page.getByRole('region', { name: 'contact requests', exact: true });
      await requests.getByRole('button', { name: 'accept', exact: true }).click({
        timeout: PEER_TIMEOUT_MS,
      });

      // Each side has received the other's server list over the data channel.
      await Promise.all([
        waitForPeer(alice.page, bob.peerId, DISCOVERY_URL, PEER_TIMEOUT_MS),
        waitForPeer(bob.page, alice.peerId, DISCOVERY_URL, PEER_TIMEOUT_MS),
      ]);
      for (const { page } of [alice, bob]) {
        // A pair's candidates reach the statistics a moment after it is selected.
        const pairs = await settledCandidateTypes(page);
        assert.ok(pairs.length > 0, 'a connected peer connection with a selected pair');
        for (const pair of pairs) {
          assert.deepEqual(pair, { local: 'relay', remote: 'relay' }, JSON.stringify(pairs));
        }
      }
    }),
);

async function settledCandidateTypes(page: Parameters<typeof selectedCandidateTypes>[0]) {
  const deadline = Date.now() + 20_000;
  for (;;) {
    const pairs = await selectedCandidateTypes(page);
    const known = pairs.every((pair) => pair.local !== 'undefined' && pair.remote !== 'undefined');
    if ((pairs.length > 0 && known) || Date.now() > deadline) return pairs;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}
