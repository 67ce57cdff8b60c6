// Bob searches his messages. His database is written through kelvoran-cli before his host
// first starts: his identity, an earlier history with alice, and carol's conversation of
// 50,000 rows, all indexed. Alice then becomes his contact on screen and writes to him; bob
// finds her message by one of its words, highlighted, and Enter centres and outlines it in the
// list; "don't" and a lone quote are searched as typed text; the oldest hit of carol's long
// conversation opens it, drawn with its neighbours; a message alice deletes is found no more.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';
import type { Locator, Page } from 'playwright-core';
import {
  becomeContacts,
  contactButton,
  conversation,
  messageRow,
  PEER_TIMEOUT_MS,
  send,
  shownInOrder,
  startPeer,
  type Peer,
} from '../lib/conversation.js';
import { ulidAt } from '../lib/history.js';
import { BIN_DIR } from '../lib/paths.js';
import { requireTestNamespace } from '../lib/sandbox.js';
import { inScene } from '../lib/scene.js';
import { submitUnlock, waitForFrame, waitForUnlockScreen } from '../lib/screens.js';

const PASSWORD = 'Quarry-Beacon-58';
const CAROL_ROWS = 50_000;
const EARLIER_ROWS = 200;
/** The rows of carol's conversation that name the rare word; the first is the oldest row. */
const ZEPPELIN_ROWS = [0, 20_000, 49_000];
const DAY_MS = 86_400_000;

const carolBody = (n: number) =>
  `archive line ${n}.${ZEPPELIN_ROWS.includes(n) ? ' the zeppelin left' : ''}`;

/**
 * Runs `calls` through kelvoran-cli on `dataDir`, one line each, and answers their values;
 * any failed call fails the test.
 */
async function cli(dataDir: string, calls: { cmd: string; args: object }[]): Promise<unknown[]> {
  const child = spawn(join(BIN_DIR, 'kelvoran-cli'), ['--data-dir', dataDir], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk: Buffer) => {
    stderr = (stderr + String(chunk)).slice(-4000);
  });
  const answers: unknown[] = [];
  const failures: string[] = [];
  const lines = createInterface({ input: child.stdout });
  lines.on('line', (line) => {
    const answer = JSON.parse(line) as { ok: boolean; value?: unknown; error?: string };
    if (!answer.ok) failures.push(`${calls[answers.length]?.cmd}: ${answer.error}`);
    answers.push(answer.value);
  });
  const exited = new Promise<number | null>((resolve) => child.once('close', resolve));
  for (const call of calls) {
    if (!child.stdin.write(`${JSON.stringify(call)}\n`)) {
      await new Promise((resolve) => child.stdin.once('drain', resolve));
    }
  }
  child.stdin.end();
  const code = await exited;
  assert.deepEqual(failures, [], 'every kelvoran-cli call succeeds');
  assert.equal(code, 0, `kelvoran-cli exited with ${code}\n${stderr}`);
  assert.equal(answers.length, calls.length, `kelvoran-cli answered too little\n${stderr}`);
  return answers;
}

/** The row of one message as the change feed of another of bob's devices carries it. */
function replicatedRow(
  siteId: string,
  version: number,
  row: { id: string; from: { peerId: string; name: string }; to: string; body: string; at: number },
): object[] {
  const pk = `X'010B${row.id.length.toString(16).toUpperCase().padStart(2, '0')}${Buffer.from(row.id).toString('hex').toUpperCase()}'`;
  const columns: [string, string][] = [
    ['sender_peer_id', row.from.peerId],
    ['sender_name', row.from.name],
    ['recipient_peer_id', row.to],
    ['body', row.body],
    ['timestamp', String(row.at)],
    ['encrypted', '0'],
    ['message_type', 'text'],
    ['reply_to', ''],
    ['edited', '0'],
    ['edited_at', '0'],
    ['delivered', '0'],
    ['expires_at', '0'],
  ];
  return columns.map(([cid, val], seq) => ({
    table: 'messages',
    pk,
    cid,
    val,
    colVersion: 1,
    dbVersion: version,
    siteId,
    cl: 1,
    seq,
  }));
}

/** Changes per `db_apply_changes` call: one transaction each, a line of about a megabyte. */
const CHANGES_PER_CALL = 6000;

/**
 * Bob's identity and history, written before his host starts; answers his peer ID. The rows
 * come as another of his devices' change feed would bring them (one transaction per call, so
 * 50,000 rows take seconds); the rows searched are indexed as the application indexes them.
 */
async function seedBob(dataDir: string, alice: Peer, carolPeerId: string): Promise<string> {
  const [, info] = await cli(dataDir, [
    { cmd: 'setup_identity', args: { username: 'bob', password: PASSWORD, displayName: 'bob' } },
    { cmd: 'get_identity_info', args: {} },
  ]);
  const bobId = (info as { public_key: string }).public_key;
  const carol = { peerId: carolPeerId, name: 'carol' };
  const siteId = randomBytes(16).toString('hex').toUpperCase();
  const rows: { id: string; from: typeof carol; to: string; body: string; at: number }[] = [];
  // Carol's rows end ten days ago, alice's earlier history one day ago, a second apart each.
  const carolEnds = Date.now() - 10 * DAY_MS;
  for (let n = 0; n < CAROL_ROWS; n += 1) {
    const at = carolEnds - (CAROL_ROWS - n) * 1000;
    rows.push({ id: ulidAt(at, n), from: carol, to: bobId, body: carolBody(n), at });
  }
  const aliceEnds = Date.now() - DAY_MS;
  for (let n = 0; n < EARLIER_ROWS; n += 1) {
    const at = aliceEnds - (EARLIER_ROWS - n) * 1000;
    rows.push({
      id: ulidAt(at, CAROL_ROWS + n),
      from: alice,
      to: bobId,
      body: `earlier note ${n}.`,
      at,
    });
  }
  const calls: { cmd: string; args: object }[] = [
    // Contacts are kept sealed under the identity: it must be unlocked to add one.
    { cmd: 'unlock_identity', args: { password: PASSWORD, username: 'bob' } },
    { cmd: 'db_add_contact', args: { peerId: carolPeerId, displayName: 'carol' } },
  ];
  let changes: object[] = [];
  rows.forEach((row, i) => {
    changes.push(...replicatedRow(siteId, i + 1, row));
    if (changes.length >= CHANGES_PER_CALL || i === rows.length - 1) {
      calls.push({ cmd: 'db_apply_changes', args: { changes } });
      changes = [];
    }
  });
  for (const n of ZEPPELIN_ROWS) {
    const { id, body, at } = rows[n]!;
    calls.push({
      cmd: 'db_index_message',
      args: { message: { messageId: id, plaintextBody: body, senderName: 'carol', timestamp: at } },
    });
  }
  await cli(dataDir, calls);
  return bobId;
}

function searchField(page: Page): Locator {
  return page.getByRole('combobox', { name: 'Search all messages...', exact: true });
}

function hits(page: Page): Locator {
  return page.getByRole('listbox').getByRole('option');
}

/** Opens the panel from the conversation's header (unless open) and types `text`. */
async function search(page: Page, text: string): Promise<void> {
  if (!(await searchField(page).isVisible())) {
    await conversation(page).getByRole('button', { name: 'Search messages', exact: true }).click();
  }
  await searchField(page).fill(text);
}

const noResults = (page: Page) => page.getByText('No results found', { exact: true });

/** The row's outline (the 2 s mark of a jump), the only element of the row with that class. */
const outlineOf = (row: Locator) => row.locator('.outline-primary');

/** How far the row's middle is from the middle of the list that scrolls it, in pixels. */
function offCentre(row: Locator): Promise<number> {
  return row.evaluate((node) => {
    let list = node.parentElement;
    while (list && getComputedStyle(list).overflowY !== 'auto') list = list.parentElement;
    if (!list) throw new Error('no scrolling list around the row');
    const r = node.getBoundingClientRect();
    const l = list.getBoundingClientRect();
    return Math.abs(r.top + r.height / 2 - (l.top + l.height / 2));
  });
}

test(
  'message search: highlight, jump, typed text, other and long conversations, deletions',
  { timeout: 300_000 },
  () =>
    inScene(async (scene) => {
      requireTestNamespace();
      await scene.discovery();
      const alice = await startPeer(scene, 'alice', PASSWORD);
      const carolPeerId = randomBytes(32).toString('hex');
      const bobDir = await scene.tempDir();
      const bobId = await seedBob(bobDir, alice, carolPeerId);

      const bobHost = await scene.host('host bob', bobDir);
      const page = await scene.page('bob');
      const pageErrors: string[] = [];
      page.on('pageerror', (error) => pageErrors.push(error.message));
      await page.goto(bobHost.url);
      await waitForUnlockScreen(page);
      await submitUnlock(page, PASSWORD);
      await waitForFrame(page);
      const bob: Peer = { name: 'bob', host: bobHost, page, peerId: bobId };
      await becomeContacts(alice, bob);

      // Alice's message among others: after it come enough rows that the list must move to it.
      const target = 'The quokka pamphlet is on the shelf';
      const apostrophe = "I don't know the platform yet";
      const doomed = 'The walrus lamp is broken';
      const after = Array.from({ length: 14 }, (_, i) => `later note ${i}.`);
      await alice.page.bringToFront();
      await contactButton(alice.page, bob.peerId).click();
      for (const text of ['Before the ferry we pack', target, apostrophe, doomed, ...after]) {
        await send(alice.page, text);
      }
      await page.bringToFront();
      await contactButton(page, alice.peerId).click();
      await messageRow(page, after.at(-1)!).waitFor({ timeout: PEER_TIMEOUT_MS });

      // One of its words finds it, marked by text nodes alone.
      await search(page, 'quokka');
      const hit = hits(page).filter({ hasText: 'pamphlet' });
      await hit.waitFor();
      assert.equal(await hits(page).count(), 1);
      const marks = await hit.locator('mark').evaluateAll((nodes) =>
        nodes.map((node) => ({
          text: node.textContent,
          textOnly: [...node.childNodes].every((child) => child.nodeType === Node.TEXT_NODE),
        })),
      );
      assert.deepEqual(marks, [{ text: 'quokka', textOnly: true }]);
      assert.ok(!(await hit.innerText()).includes('<mark>'), 'markers never shown as text');
      // Enter: the panel closes, the list centres the message and outlines it for a while.
      await searchField(page).press('Enter');
      await searchField(page).waitFor({ state: 'detached' });
      const row = messageRow(page, target);
      await outlineOf(row).waitFor();
      const height = (await row.boundingBox())!.height;
      assert.ok((await offCentre(row)) < height, 'the hit sits in the middle of the list');
      await outlineOf(row).waitFor({ state: 'detached', timeout: 10_000 });

      // Typed text is searched as text: an apostrophe finds its word, a lone quote nothing,
      // and neither breaks the panel.
      await search(page, "don't");
      await hits(page).filter({ hasText: apostrophe }).waitFor();
      await search(page, '"');
      await noResults(page).waitFor();
      await search(page, 'walrus');
      await hits(page).filter({ hasText: doomed }).waitFor();

      // A hit from carol's conversation says where it is; its oldest opens that conversation,
      // which bob has not opened, at the oldest of 50,000 rows, with the rows after it.
      await search(page, 'zeppelin');
      await hits(page)
        .nth(ZEPPELIN_ROWS.length - 1)
        .waitFor();
      assert.equal(await hits(page).count(), ZEPPELIN_ROWS.length);
      for (const option of await hits(page).all()) {
        assert.match(await option.innerText(), /in carol/);
      }
      await hits(page).filter({ hasText: 'archive line 0.' }).click();
      await page.getByRole('region', { name: 'Conversation with carol', exact: true }).waitFor();
      const oldest = messageRow(page, carolBody(0));
      await outlineOf(oldest).waitFor({ timeout: 30_000 });
      const neighbours = [1, 2, 3].map(carolBody);
      assert.deepEqual(await shownInOrder(page, [carolBody(0), ...neighbours]), [
        carolBody(0),
        ...neighbours,
      ]);

      // Alice deletes a message: bob's copy goes, and so does its entry in his search.
      await contactButton(page, alice.peerId).click();
      await messageRow(page, doomed).waitFor();
      await alice.page.bringToFront();
      const aliceRow = messageRow(alice.page, doomed);
      await aliceRow.hover();
      await aliceRow.getByRole('button', { name: 'Delete message', exact: true }).click();
      await page.bringToFront();
      await messageRow(page, doomed).waitFor({ state: 'detached', timeout: PEER_TIMEOUT_MS });
      await search(page, 'walrus');
      await noResults(page).waitFor();
      await search(page, 'quokka');
      await hits(page).filter({ hasText: 'pamphlet' }).waitFor();

      assert.deepEqual(pageErrors, []);
    }),
);
