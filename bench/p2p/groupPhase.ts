// Group figures for N = 2 members (alice and bob, each with an own host and page): a group
// made in alice's form, sends from its composer to bob's delivered mark, and a 50,000-row
// sealed group conversation opened to a readable last screen after a reload.
import type { Page } from 'playwright-core';
import type { Party } from './fill.js';
import { fillGroupConversation } from './fill.js';
import { figure, figureWithin, percentile, unmeasured } from './figures.js';
import { openAndWatch, sendUntilDelivered } from './pageProbes.js';
import { profiled } from './profiles.js';
import { reloadToFrame } from './reload.js';

const GROUP = 'bench group';
const GROUP_REGION = `section[aria-label="Group ${GROUP}"]`;
const PEER_TIMEOUT_MS = 120_000;
const GROUP_SENDS = Number(process.env.KELVORAN_BENCH_GROUP_SENDS ?? 300);
const WARM_UP_MESSAGES = 20;
const SETTLE_MS = 2000;
const GROUP_HISTORY = Number(process.env.KELVORAN_BENCH_GROUP_HISTORY ?? 50_000);

export interface GroupPeer extends Party {
  page: Page;
}

/** The figures of the direct phase the group's are compared with. */
export interface Baseline {
  /** Raw data-channel round trip, p50, ms. */
  rtt: number;
  /** One `db_add_message` bridge round trip, p50, ms. */
  add: number;
}

function groupButton(page: Page) {
  return page
    .getByRole('region', { name: 'groups', exact: true })
    .getByRole('button', { name: new RegExp(`^${GROUP}`) });
}

/** Alice makes the group with bob in the sidebar's form; answers its ID. */
async function createGroup(alice: GroupPeer, bob: GroupPeer): Promise<string> {
  await alice.page.bringToFront();
  await alice.page
    .getByRole('region', { name: 'groups', exact: true })
    .getByRole('button', { name: '+ new group', exact: true })
    .click();
  const form = alice.page.getByRole('form', { name: 'New group' });
  await form.getByLabel('Group name', { exact: true }).fill(GROUP);
  await form.getByRole('checkbox', { name: bob.name, exact: true }).check();
  await form.getByRole('button', { name: 'create', exact: true }).click();
  // With another conversation open the new group may not open by itself.
  await groupButton(alice.page).click({ timeout: PEER_TIMEOUT_MS });
  await alice.page
    .getByRole('region', { name: `Group ${GROUP}`, exact: true })
    .waitFor({ timeout: PEER_TIMEOUT_MS });
  // The view may show the group before its row is written.
  for (let i = 0; i < 100; i += 1) {
    const groups = await alice.host.invoke<{ id: string; name: string }[]>('db_get_groups');
    const group = groups.find((row) => row.name === GROUP);
    if (group) return group.id;
    await alice.page.waitForTimeout(100);
  }
  throw new Error(`alice stores no group ${GROUP}`);
}

/** The group key alice's core holds, opened from its sealed form. */
async function groupKey(alice: GroupPeer, groupId: string): Promise<string> {
  const rows =
    await alice.host.invoke<{ groupId: string; symmetricKey: string }[]>('db_get_all_group_keys');
  const row = rows.find((r) => r.groupId === groupId);
  if (!row) throw new Error('alice stores no key for the group');
  return alice.host.invoke<string>('decrypt_at_rest', { ciphertextHex: row.symmetricKey });
}

/** Answers whether alice's newest stored row is a sealed row of the group. */
async function lastRowSealedInGroup(alice: GroupPeer, groupId: string): Promise<boolean> {
  const rows = await alice.host.invoke<{ recipientPeerId: string; encrypted: boolean }[]>(
    'db_get_all_messages',
    { limit: 1 },
  );
  return rows[0]?.recipientPeerId === groupId && rows[0].encrypted === true;
}

async function measureGroupSending(
  alice: GroupPeer,
  bob: GroupPeer,
  groupId: string,
  baseline: Baseline,
): Promise<void> {
  await alice.page.bringToFront();
  // The first messages also wait for bob to take the invitation; they are not counted.
  const warmUp = Array.from({ length: WARM_UP_MESSAGES }, (_, i) => `[gwarm-${i}]`);
  await sendUntilDelivered(alice.page, warmUp, GROUP_REGION);
  if (!(await lastRowSealedInGroup(alice, groupId))) {
    throw new Error('messages to the group are not sealed');
  }
  const texts = Array.from({ length: GROUP_SENDS }, (_, i) => `[gsend-${i}]`);
  const delivered = await profiled('group-send', { alice: alice.page, bob: bob.page }, () =>
    sendUntilDelivered(alice.page, texts, GROUP_REGION),
  );
  if (!(await lastRowSealedInGroup(alice, groupId))) {
    throw new Error('messages to the group are not sealed');
  }
  figureWithin(
    'p2p.group2_send_delivered_p50',
    percentile(delivered, 50),
    3 * baseline.rtt + baseline.add,
    'ms',
  );
  figureWithin('p2p.group2_send_delivered_p99', percentile(delivered, 99), 20, 'ms');
  figure('p2p.group2_send_delivered_max', Math.max(...delivered), 'ms');
}

async function measureGroupOpening(
  alice: GroupPeer,
  bob: GroupPeer,
  groupId: string,
  password: string,
): Promise<void> {
  const started = Date.now();
  // The history's newest row is the newest of the group; the sends above sort just below it.
  await fillGroupConversation(
    alice,
    bob,
    groupId,
    await groupKey(alice, groupId),
    GROUP_HISTORY,
    started + 60_000,
  );
  figure('p2p.fill_group_rows_per_s', GROUP_HISTORY / ((Date.now() - started) / 1000), 'rows/s');

  // Opening is measured on a loaded store, after the catch-up with bob that the reload starts.
  const loaded = alice.page.waitForEvent('console', {
    predicate: (line) => /\[db\] loaded \d+ messages from SQLite/.test(line.text()),
    timeout: PEER_TIMEOUT_MS,
  });
  await reloadToFrame(alice.page, password);
  await loaded;
  await alice.page.waitForTimeout(SETTLE_MS);
  await alice.page.bringToFront();
  const button = groupButton(alice.page);
  await button.waitFor({ timeout: PEER_TIMEOUT_MS });
  const opened = await profiled('group-open', { alice: alice.page }, () =>
    openAndWatch(button, ['history #', '[gsend-', '[gwarm-'], GROUP_REGION),
  );
  if (opened.screen !== null) figure('p2p.group_open_readable_screen_50k', opened.screen, 'ms');
  figure('p2p.group_open_rested_at_end', opened.lastScreen === null ? 0 : 1, 'bool');
  figure('p2p.group_open_rest_px_from_end', opened.pxFromEnd, 'px');
  if (opened.lastScreen === null) {
    unmeasured('p2p.group_open_last_screen_50k', 'no readable last screen within 30 s');
  } else {
    figureWithin('p2p.group_open_last_screen_50k', opened.lastScreen, 150, 'ms');
  }
}

/** Makes the group, then measures sending in it and opening its long history. */
export async function measureGroup(
  alice: GroupPeer,
  bob: GroupPeer,
  baseline: Baseline,
  password: string,
): Promise<void> {
  const groupId = await createGroup(alice, bob);
  await measureGroupSending(alice, bob, groupId, baseline);
  await measureGroupOpening(alice, bob, groupId, password);
}
