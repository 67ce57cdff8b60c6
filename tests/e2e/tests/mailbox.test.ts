// A mailbox: a headless host of alice's identity unlocked from a password file, keeping its own
// headless Chromium on its page. With her desktop off, the mailbox passes on what the desktop
// left queued for bob, takes bob's messages (he sees them delivered), and hands everything to
// the desktop at its next start.
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  becomeContacts,
  contactButton,
  MARK,
  messageRow,
  offlineTag,
  PEER_TIMEOUT_MS,
  send,
  startPeer,
  waitForMark,
} from '../lib/conversation.js';
import { otherDevicesLine, restartDevice, startDevice, stopDevice } from '../lib/ownDevices.js';
import { requireTestNamespace } from '../lib/sandbox.js';
import { inScene } from '../lib/scene.js';
import { waitForFrame } from '../lib/screens.js';

const PASSWORD = 'Tidal-Beacon-47';
const CHROMIUM = process.env.KELVORAN_CHROMIUM ?? '/usr/bin/chromium';

test(
  'mailbox: receives while the desktop is off, passes on its queue, hands over at its start',
  { timeout: 420_000 },
  () =>
    inScene(async (scene) => {
      requireTestNamespace();
      await scene.discovery();
      const desktop = await startDevice(scene, 'alice-desktop', 'alice', PASSWORD);
      const bob = await startPeer(scene, 'bob', PASSWORD);
      await becomeContacts(desktop, bob);

      // The mailbox's data directory gets the same identity, then runs unlocked from a file.
      const mailboxDir = await scene.tempDir();
      const setup = await scene.host('host mailbox (set-up)', mailboxDir);
      await setup.invoke('setup_identity', {
        username: 'alice',
        password: PASSWORD,
        displayName: 'alice',
      });
      await setup.stop();
      const passwordFile = join(await scene.tempDir(), 'password');
      await writeFile(passwordFile, `${PASSWORD}\n`, { mode: 0o600 });
      const mailbox = await scene.host('host mailbox', mailboxDir, {
        extraArgs: ['--password-file', passwordFile, '--browser', CHROMIUM],
      });
      const info = await mailbox.invoke<{ public_key: string }>('get_identity_info');
      assert.equal(info.public_key, desktop.peerId);
      await otherDevicesLine(desktop.page, 1).waitFor({ timeout: PEER_TIMEOUT_MS });

      // Bob is away; the desktop queues a message for him, which the mailbox takes in.
      for (const [page, peerId] of [
        [desktop.page, bob.peerId],
        [bob.page, desktop.peerId],
      ] as const) {
        await page.bringToFront();
        await contactButton(page, peerId).click();
      }
      const bobContext = bob.page.context();
      await bob.page.close();
      await offlineTag(desktop.page).waitFor({ timeout: PEER_TIMEOUT_MS });
      const queued = 'Queued on the desktop while bob was away';
      await send(desktop.page, queued);
      await waitForMark(messageRow(desktop.page, queued), MARK.queued);
      const queuedId = await messageRow(desktop.page, queued).getAttribute('data-message-id');
      assert.ok(queuedId);
      const deadline = Date.now() + PEER_TIMEOUT_MS;
      while (
        !(await mailbox.invoke<{ id: string }[]>('db_get_all_messages', {})).some(
          (row) => row.id === queuedId,
        )
      ) {
        assert.ok(Date.now() < deadline, 'the mailbox never took in the queued message');
        await new Promise((resolve) => setTimeout(resolve, 500));
      }

      // Only the mailbox is on when bob comes back: it passes the message on, and takes his.
      await stopDevice(desktop);
      bob.page = await scene.page('bob (back)', bobContext);
      await bob.page.goto(bob.host.url);
      await waitForFrame(bob.page);
      await contactButton(bob.page, desktop.peerId).click({ timeout: PEER_TIMEOUT_MS });
      await messageRow(bob.page, queued).waitFor({ timeout: PEER_TIMEOUT_MS });
      const fromBob = ['For alice while her desktop is off', 'And one more, bob'];
      for (const text of fromBob) {
        await send(bob.page, text);
        await waitForMark(messageRow(bob.page, text), MARK.delivered);
      }

      // At its next start the desktop has bob's messages, and its own marked delivered (or
      // read: bob's conversation was open when it came).
      await restartDevice(scene, desktop, PASSWORD);
      await contactButton(desktop.page, bob.peerId).click({ timeout: PEER_TIMEOUT_MS });
      for (const text of fromBob) {
        await messageRow(desktop.page, text).waitFor({ timeout: PEER_TIMEOUT_MS });
      }
      await messageRow(desktop.page, queued)
        .getByRole('img', { name: new RegExp(`^(${MARK.delivered}|${MARK.read})$`) })
        .waitFor({ timeout: PEER_TIMEOUT_MS });
      assert.equal(await messageRow(bob.page, queued).count(), 1);
    }),
);
