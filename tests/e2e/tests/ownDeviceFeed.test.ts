// Who gets alice's change feed. Scripted peers in a test page speak the peer protocol raw: bob,
// her contact, asks for the feed and offers one of his own; then a session signed with alice's
// own identity (a core unlocked with her credentials) but without her device proof asks too.
// Neither gets the feed, and nothing they send changes her history; a session that sends
// the proof gets it.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { setTimeout as sleep } from 'node:timers/promises';
import { test } from 'node:test';
import type { Page } from 'playwright-core';
import { PEER_TIMEOUT_MS, requestRow, startPeer, type Peer } from '../lib/conversation.js';
import { fullSnapshot, metric } from '../lib/ownDevices.js';
import { requireTestNamespace } from '../lib/sandbox.js';
import { inScene } from '../lib/scene.js';
import { coreSigner, ScriptedPeerPage, type ScriptedPeer } from '../lib/scriptedPeers.js';

const PASSWORD = 'Slate-Meadow-58';
/** How long a request is given to draw an answer that must not come. */
const SETTLE_MS = 5_000;

function count(peer: ScriptedPeer, from: string, type: string): number {
  return peer.received().filter((m) => m.from === from && m.type === type).length;
}

async function untilCount(peer: ScriptedPeer, from: string, type: string, n: number) {
  const deadline = Date.now() + PEER_TIMEOUT_MS;
  while (count(peer, from, type) < n) {
    if (Date.now() > deadline) throw new Error(`${peer.name}: fewer than ${n} ${type}`);
    await sleep(200);
  }
}

/** Settles when the page logs a line containing `text`; ask before what makes it log. */
function logLine(page: Page, text: string): Promise<unknown> {
  return page.waitForEvent('console', {
    predicate: (message) => message.text().includes(text),
    timeout: PEER_TIMEOUT_MS,
  });
}

async function storedIds(peer: Peer): Promise<string[]> {
  const rows = await peer.host.invoke<{ id: string }[]>('db_get_all_messages', {});
  return rows.map((row) => row.id).sort();
}

const siteId = () => randomBytes(16).toString('hex').toUpperCase();

test(
  'the change feed: refused to a contact and to a session of the same identity without proof',
  { timeout: 300_000 },
  () =>
    inScene(async (scene) => {
      requireTestNamespace();
      await scene.discovery();
      const alice = await startPeer(scene, 'alice', PASSWORD);
      const hub = await ScriptedPeerPage.start(scene);
      const bob = await hub.addPeer('scripted-bob');
      bob.connectTo(alice.peerId);
      bob.requestContact(alice.peerId);
      await bob.waitForOpen(alice.peerId);
      await requestRow(alice.page, bob.peerId)
        .getByRole('button', { name: 'accept', exact: true })
        .click({ timeout: PEER_TIMEOUT_MS });
      await bob.waitFor(alice.peerId, 'contact-response', (m) => m.accepted === true);
      // The per-conversation request every session with a contact starts with.
      await bob.waitFor(alice.peerId, 'sync-request');

      // Bob asks for the feed: alice answers with the request for their conversation only
      // (named, as every sync-request, by its sender).
      const asked = count(bob, alice.peerId, 'sync-request');
      await bob.send(alice.peerId, { type: 'cr-sync-request', siteId: siteId(), sinceVersion: 0 });
      await untilCount(bob, alice.peerId, 'sync-request', asked + 1);
      const answer = bob.received().filter((m) => m.type === 'sync-request')[asked]!;
      assert.equal(answer.fields.conversationWith, alice.peerId);
      await sleep(SETTLE_MS);
      assert.equal(count(bob, alice.peerId, 'cr-sync-response'), 0, 'bob got the feed');

      // Bob's own feed, well formed and applicable — a message in their conversation — is
      // dropped, counted, and changes nothing.
      const forgedId = '01J0000000F0RGEDBYB0B00000';
      await hub.host.invoke('db_add_message', {
        message: {
          id: forgedId,
          senderPeerId: bob.peerId,
          senderName: 'scripted-bob',
          recipientPeerId: alice.peerId,
          body: 'never said',
          timestamp: Date.now(),
          encrypted: false,
          messageType: 'text',
        },
      });
      const changes = await hub.host.invoke<{ dbVersion: number }[]>('db_get_changes_since', {
        peerSiteId: siteId(),
        sinceVersion: 0,
      });
      assert.ok(changes.length > 0);
      const before = await storedIds(alice);
      const rejected = metric(await fullSnapshot(alice.page), 'webrtc.rejected');
      await bob.send(alice.peerId, {
        type: 'cr-sync-response',
        changes,
        dbVersion: Math.max(...changes.map((change) => change.dbVersion)),
        more: false,
      });
      await alice.page.waitForFunction(
        (at) => (window.__kelvoranNetwork?.snapshot().metrics?.['webrtc.rejected'] ?? 0) > at,
        rejected,
        { timeout: PEER_TIMEOUT_MS, polling: 250 },
      );
      await sleep(SETTLE_MS);
      assert.deepEqual(await storedIds(alice), before);
      assert.ok(!before.includes(forgedId));

      // A session signed as alice herself, without her device proof: it gets her proof, but
      // neither without one nor with a wrong one does it get the feed.
      await hub.host.invoke('setup_identity', {
        username: 'alice',
        password: PASSWORD,
        displayName: 'alice',
      });
      const posing = await hub.addPeer('posing-alice', { signer: await coreSigner(hub.host) });
      assert.equal(posing.peerId, alice.peerId);
      posing.connectTo(alice.peerId);
      await posing.waitForOpen(alice.peerId);
      await posing.waitFor(alice.peerId, 'device-proof');
      const request = { type: 'cr-sync-request', siteId: siteId(), sinceVersion: 0 };
      await posing.send(alice.peerId, request);
      const refused = logLine(alice.page, `device proof failed for ${alice.peerId.slice(0, 8)}`);
      await posing.send(alice.peerId, {
        type: 'device-proof',
        deviceId: posing.deviceId,
        proof: randomBytes(96).toString('hex'),
      });
      await refused;
      await posing.send(alice.peerId, request);
      await sleep(SETTLE_MS);
      assert.equal(count(posing, alice.peerId, 'cr-sync-response'), 0, 'posing session got it');
      const { ownDevices } = await fullSnapshot(alice.page);
      assert.deepEqual(ownDevices, [{ deviceId: posing.deviceId, proven: false }]);

      // The same request on a session that sends the proof it owes does get the feed: what
      // the two sessions above lacked is the proof alone.
      const proving = await hub.addPeer('proving-alice', {
        signer: await coreSigner(hub.host),
        deviceId: 'scripted-proving',
      });
      proving.connectTo(alice.peerId);
      await proving.waitForOpen(alice.peerId);
      const theirs = await proving.waitFor(alice.peerId, 'device-proof');
      const fingerprints = await proving.fingerprints(alice.peerId);
      assert.ok(fingerprints, 'no certificate fingerprints on the session');
      const proof = await hub.host.invoke<string>('encrypt_for_peer', {
        remoteX25519PublicHex: proving.x25519,
        remotePeerId: alice.peerId,
        plaintext: [
          'kelvoran-device-proof',
          proving.deviceId,
          String(theirs.fields.deviceId),
          fingerprints.local,
          fingerprints.remote,
        ].join(':'),
      });
      await proving.send(alice.peerId, { type: 'device-proof', deviceId: proving.deviceId, proof });
      await alice.page.waitForFunction(
        (deviceId) =>
          window.__kelvoranNetwork
            ?.snapshot()
            .ownDevices?.some((device) => device.deviceId === deviceId && device.proven),
        proving.deviceId,
        { timeout: PEER_TIMEOUT_MS, polling: 250 },
      );
      await proving.send(alice.peerId, request);
      await proving.waitFor(alice.peerId, 'cr-sync-response');
      assert.equal(count(posing, alice.peerId, 'cr-sync-response'), 0);
    }),
);
