// A scripted peer (lib/scriptedPeers.ts) against the real application: its envelopes and
// signatures are the core's, it registers with the discovery server, becomes alice's contact
// through her sidebar, joins the group she makes in her form, and answers its chat so that
// her row shows the delivered mark.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { MARK, PEER_TIMEOUT_MS, requestRow, startPeer, waitForMark } from '../lib/conversation.js';
import { requireTestNamespace } from '../lib/sandbox.js';
import { inScene } from '../lib/scene.js';
import { ScriptedIdentity } from '../lib/scriptedIdentity.js';
import { ScriptedPeerPage } from '../lib/scriptedPeers.js';

const PASSWORD = 'Willow-Harbour-52';
const GROUP = 'scripted';

test('a scripted identity seals, opens and signs as the core does', { timeout: 60_000 }, () =>
  inScene(async (scene) => {
    requireTestNamespace();
    const host = await scene.host('host core', await scene.tempDir());
    await host.invoke('setup_identity', {
      username: 'core',
      password: PASSWORD,
      displayName: 'core',
    });
    const core = {
      peerId: (await host.invoke<{ public_key: string }>('get_identity_info')).public_key,
      x25519: await host.invoke<string>('get_x25519_public_key'),
    };
    const scripted = new ScriptedIdentity();

    const sealedByCore = await host.invoke<string>('encrypt_for_peer', {
      remoteX25519PublicHex: scripted.x25519,
      remotePeerId: scripted.peerId,
      plaintext: 'from the core ✓',
    });
    assert.equal(scripted.openFrom(core.peerId, core.x25519, sealedByCore), 'from the core ✓');
    const sealedForCore = scripted.sealFor(core.peerId, core.x25519, 'to the core ✓');
    assert.equal(
      await host.invoke('decrypt_from_peer', {
        remoteX25519PublicHex: scripted.x25519,
        remotePeerId: scripted.peerId,
        ciphertextHex: sealedForCore,
      }),
      'to the core ✓',
    );
    // A damaged envelope does not open.
    const damaged = sealedByCore.slice(0, -2) + (sealedByCore.endsWith('00') ? '01' : '00');
    assert.throws(() => scripted.openFrom(core.peerId, core.x25519, damaged));

    const { x25519PublicKey, signature } = scripted.keyExchange();
    const verify = (x25519PublicHex: string) =>
      host.invoke('verify_key_exchange', {
        senderEd25519PubHex: scripted.peerId,
        x25519PublicHex,
        signatureHex: signature,
      });
    assert.equal(await verify(x25519PublicKey), true);
    assert.equal(await verify(core.x25519), false);
  }),
);

test(
  'a scripted peer becomes a contact, joins a group and confirms its chat',
  { timeout: 240_000 },
  () =>
    inScene(async (scene) => {
      requireTestNamespace();
      await scene.discovery();
      const alice = await startPeer(scene, 'alice', PASSWORD);
      const hub = await ScriptedPeerPage.start(scene);
      const member = await hub.addPeer('scripted-member');

      member.connectTo(alice.peerId);
      member.requestContact(alice.peerId);
      await member.waitForOpen(alice.peerId);
      const request = requestRow(alice.page, member.peerId);
      await request.getByRole('button', { name: 'accept', exact: true }).click();
      await member.waitFor(alice.peerId, 'contact-response', (m) => m.accepted === true);
      await member.waitFor(alice.peerId, 'key-exchange');

      const groups = alice.page.getByRole('region', { name: 'groups', exact: true });
      await groups.getByRole('button', { name: '+ new group', exact: true }).click();
      const form = alice.page.getByRole('form', { name: 'New group' });
      await form.getByLabel('Group name', { exact: true }).fill(GROUP);
      await form.getByRole('checkbox', { name: 'scripted-member', exact: true }).check();
      await form.getByRole('button', { name: 'create', exact: true }).click();
      await groups
        .getByRole('button', { name: new RegExp(`^${GROUP} `) })
        .click({ timeout: PEER_TIMEOUT_MS });
      const view = alice.page.getByRole('region', { name: `Group ${GROUP}`, exact: true });
      const invite = await member.waitFor(alice.peerId, 'group-invite');
      const groupId = String((invite.fields.group as { id: string }).id);
      const key = await member.waitForGroupKey(groupId);
      const stored =
        await alice.host.invoke<{ groupId: string; symmetricKey: string }[]>(
          'db_get_all_group_keys',
        );
      const sealedAtRest = stored.find((row) => row.groupId === groupId)?.symmetricKey ?? '';
      assert.equal(
        await alice.host.invoke('decrypt_at_rest', { ciphertextHex: sealedAtRest }),
        key,
        'the member opened the key alice holds',
      );

      const field = view.getByRole('textbox', { name: `Message ${GROUP}`, exact: true });
      await field.fill('hello, script');
      await field.press('Enter');
      const row = view.locator('[data-message-id]').filter({ hasText: 'hello, script' });
      await waitForMark(row, MARK.delivered);
      const tally = await hub.tally();
      assert.deepEqual([tally.answered, tally.refused], [1, 0]);
      assert.equal(tally.latest[member.peerId], 'hello, script');
    }),
);
