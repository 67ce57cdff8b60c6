// Three users, one group: alice is a contact of bob and of carol, who are not each other's;
// alice makes the group in the sidebar's form, bob and carol are in it at once, and all three
// chat in it with names, reactions and read marks.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { Locator, Page } from 'playwright-core';
import { becomeContacts, PEER_TIMEOUT_MS, startPeer, type Peer } from '../lib/conversation.js';
import { requireTestNamespace } from '../lib/sandbox.js';
import { inScene } from '../lib/scene.js';

const PASSWORD = 'Amber-Orchard-31';
const GROUP = 'friends';

function groupsRegion(page: Page): Locator {
  return page.getByRole('region', { name: 'groups', exact: true });
}

function groupView(page: Page): Locator {
  return page.getByRole('region', { name: `Group ${GROUP}`, exact: true });
}

function groupRow(view: Locator, text: string): Locator {
  return view.locator('[data-message-id]').filter({ hasText: text });
}

async function openGroup(page: Page): Promise<Locator> {
  await page.bringToFront();
  await groupsRegion(page)
    .getByRole('button', { name: new RegExp(`^${GROUP}`) })
    .click({ timeout: PEER_TIMEOUT_MS });
  const view = groupView(page);
  await view.waitFor();
  return view;
}

async function sendInGroup(view: Locator, text: string): Promise<void> {
  const field = view.getByRole('textbox', { name: `Message ${GROUP}`, exact: true });
  await field.fill(text);
  await field.press('Enter');
}

test(
  'a group made in the form: all three chat with names, reactions and read marks',
  { timeout: 300_000 },
  () =>
    inScene(async (scene) => {
      requireTestNamespace();
      await scene.discovery();
      const [alice, bob, carol] = (await Promise.all(
        ['alice', 'bob', 'carol'].map((name) => startPeer(scene, name, PASSWORD)),
      )) as [Peer, Peer, Peer];
      await becomeContacts(alice, bob);
      await becomeContacts(alice, carol);

      await alice.page.bringToFront();
      await groupsRegion(alice.page)
        .getByRole('button', { name: '+ new group', exact: true })
        .click();
      const form = alice.page.getByRole('form', { name: 'New group' });
      await form.getByLabel('Group name', { exact: true }).fill(`  ${GROUP} `);
      await form.getByRole('checkbox', { name: 'bob', exact: true }).check();
      await form.getByRole('checkbox', { name: 'carol', exact: true }).check();
      await form.getByRole('button', { name: 'create', exact: true }).click();
      const aliceView = groupView(alice.page);
      await aliceView.waitFor({ timeout: PEER_TIMEOUT_MS });
      await aliceView.getByText('encrypted', { exact: true }).waitFor();

      const hello = 'Hello group, alice here';
      await sendInGroup(aliceView, hello);
      for (const peer of [bob, carol]) {
        // The invitation makes them members at once; the message counts unread.
        await groupsRegion(peer.page)
          .getByLabel('1 unread', { exact: true })
          .waitFor({ timeout: PEER_TIMEOUT_MS });
      }
      const bobView = await openGroup(bob.page);
      await groupRow(bobView, hello).getByText('alice', { exact: true }).waitFor();
      await sendInGroup(bobView, 'bob says hi');
      const carolView = await openGroup(carol.page);
      await groupRow(carolView, 'bob says hi').waitFor({ timeout: PEER_TIMEOUT_MS });
      await groupRow(carolView, hello).waitFor();
      await sendInGroup(carolView, 'carol too');
      for (const view of [aliceView, bobView]) {
        await groupRow(view, 'carol too').getByText('carol', { exact: true }).waitFor({
          timeout: PEER_TIMEOUT_MS,
        });
      }
      await groupRow(aliceView, hello)
        .getByRole('img', { name: 'Read by recipient', exact: true })
        .waitFor({ timeout: PEER_TIMEOUT_MS });

      // Bob reacts to alice's message; alice and carol see it.
      await bob.page.bringToFront();
      const bobsCopy = groupRow(bobView, hello);
      await bobsCopy.hover();
      await bobsCopy.getByRole('button', { name: 'React to message', exact: true }).click();
      await bob.page.getByRole('menuitem', { name: '🎉', exact: true }).click();
      for (const view of [aliceView, carolView]) {
        await groupRow(view, hello)
          .getByRole('button', { name: '🎉 reaction (1)', exact: true })
          .waitFor({ timeout: PEER_TIMEOUT_MS });
      }
      assert.equal(await groupRow(aliceView, hello).count(), 1);
    }),
);
