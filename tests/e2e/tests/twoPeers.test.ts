// Two headless hosts, each with an identity made on the set-up screen and the other as an
// accepted contact, find each other through a real discovery server, open a WebRTC data
// channel and exchange their "known-servers" lists over it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DISCOVERY_URL } from '../lib/discoveryServer.js';
import { waitForPeer, type NetworkSnapshot } from '../lib/network.js';
import { requireTestNamespace } from '../lib/sandbox.js';
import { inScene } from '../lib/scene.js';
import { createIdentity, waitForFrame } from '../lib/screens.js';

const PASSWORD = 'Copper-Lantern-77';
/** Registration, the first connect sweep and ICE on a busy two-core machine. */
const CHANNEL_TIMEOUT_MS = 90_000;

test('two peers open a data channel through the discovery server', { timeout: 240_000 }, () =>
  inScene(async (scene) => {
    requireTestNamespace();
    const discovery = await scene.discovery();
    const names = ['alice', 'bob'] as const;
    const peers = await Promise.all(
      names.map(async (name) => {
        const host = await scene.host(`host ${name}`, await scene.tempDir());
        const page = await scene.page(name);
        await page.goto(host.url);
        await createIdentity(page, name, PASSWORD);
        const { public_key } = await host.invoke<{ public_key: string }>('get_identity_info');
        return { name, host, page, peerId: public_key };
      }),
    );
    const [alice, bob] = peers as [(typeof peers)[0], (typeof peers)[0]];
    assert.notEqual(alice.peerId, bob.peerId);

    // Each is the other's accepted contact in its database; the network side reads contacts
    // when it starts, which the reload below does again.
    await alice.host.invoke('db_add_contact', {
      peerId: bob.peerId,
      displayName: 'bob',
      status: 'accepted',
      direction: 'outgoing',
    });
    await bob.host.invoke('db_add_contact', {
      peerId: alice.peerId,
      displayName: 'alice',
      status: 'accepted',
      direction: 'incoming',
    });
    for (const { page } of peers) {
      await page.reload();
      await waitForFrame(page);
    }

    const [aliceView, bobView] = await Promise.all([
      waitForPeer(alice.page, bob.peerId, DISCOVERY_URL, CHANNEL_TIMEOUT_MS),
      waitForPeer(bob.page, alice.peerId, DISCOVERY_URL, CHANNEL_TIMEOUT_MS),
    ]);
    const expect = (self: { peerId: string }, other: { peerId: string }): NetworkSnapshot => ({
      localPeerId: self.peerId,
      connected: true,
      connectedServerUrl: DISCOVERY_URL,
      openPeerIds: [other.peerId],
      reconnectingPeerIds: [],
      knownServersReceived: { [other.peerId]: [DISCOVERY_URL] },
    });
    // The network's fields exactly; the page's counters, sync and call fields come beside them.
    for (const [view, self, other] of [
      [aliceView, alice, bob],
      [bobView, bob, alice],
    ] as const) {
      const { ownDevices, calls, metrics: _metrics, sync: _sync, ...network } = view;
      assert.deepEqual(network, expect(self, other));
      assert.deepEqual(ownDevices, [], 'no other device of the identity');
      assert.equal(calls?.state, null, 'no call');
    }
    // Both registered with the one server.
    assert.deepEqual(await discovery.health(), { nodes: 1, peers: 2 });
  }),
);
