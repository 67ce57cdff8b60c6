// Catch-up of a fresh own device. A1 holds `count` sealed messages with a contact that is never
// online (written through its core as fill.ts does, the last one alone after everything else,
// so it carries A1's newest feed version); then A2, a new data directory and page, is set up
// with the same username and password. The time runs from A2's frame showing to A2's
// `messages` table holding all `count` rows: A2's core is asked for the last row every 50 ms
// (parts apply in feed order, so it comes last), then the whole conversation is counted.
//
// Wire bytes are the UTF-8 bytes of the `cr-sync-response` frames A2's data channels received
// (devicePageScripts.ts), over `count`. Heap growth per side is the JS heap in use after a full
// collection: A1 from before A2 started to after the catch-up, A2 from its set-up screen
// (before the identity was created) to after the catch-up, so A2's includes its session start.
// Where the time goes: the seconds A1's page awaited its core's feed reads, A2's its applies
// and its reads of the applied rows, and A1's core reading the whole feed on its own.
import { figure, figureWithin } from './figures.js';
import { fillSealedConversation, historyText, type Party } from './fill.js';
import { readWireTally, type WireTally } from './devicePageScripts.js';
import {
  absentContact,
  addContactAndReload,
  conversationIds,
  heapAfterGc,
  openDevice,
  reportSyncWarnings,
  setUpDevice,
  syncSnapshot,
  type Device,
} from './ownDevices.js';
import type { Scene } from '../../tests/e2e/lib/scene.js';
import { profiled } from './profiles.js';
import { ulidAt } from './ulid.js';

const MIB = 1024 * 1024;
const POLL_MS = 50;

export interface CaughtUp {
  a1: Device;
  a2: Device;
  contact: Party;
}

interface Targets {
  /** Appended to every figure's name but the time's. */
  suffix: string;
  catchUpName: string;
  catchUpMaxS: number;
}

/** Writes the last row alone, sealed like the others; answers its ID. */
async function writeLastRow(owner: Device, contact: Party, n: number): Promise<string> {
  const timestamp = Date.now() - 60_000;
  const id = ulidAt(timestamp, n);
  const body = await owner.host.invoke<string>('encrypt_for_peer', {
    remoteX25519PublicHex: contact.x25519,
    remotePeerId: contact.peerId,
    plaintext: historyText(n),
  });
  await owner.host.invoke('db_add_message', {
    message: {
      id,
      senderPeerId: owner.peerId,
      senderName: owner.name,
      recipientPeerId: contact.peerId,
      body,
      timestamp,
      encrypted: true,
      messageType: 'text',
    },
  });
  return id;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Waits until `device` holds `lastId` and then all `count` rows with `contact`; answers when
 * (ms since the epoch), and when it first held a proven session with another device.
 */
async function waitForAllRows(
  device: Device,
  contact: Party,
  lastId: string,
  count: number,
  timeoutMs: number,
): Promise<{ complete: number; proven: number | null }> {
  const deadline = Date.now() + timeoutMs;
  let proven: number | null = null;
  let lastSeen = false;
  for (;;) {
    if (proven === null) {
      const snapshot = await syncSnapshot(device.page).catch(() => null);
      if (snapshot?.ownDevices.some((other) => other.proven)) proven = Date.now();
    }
    if (!lastSeen) {
      const rows = await device.host.invoke<unknown[]>('db_get_messages_by_ids', {
        ids: [lastId],
      });
      lastSeen = rows.length === 1;
    }
    if (lastSeen) {
      const held = (await conversationIds(device, contact)).length;
      if (held === count) return { complete: Date.now(), proven };
      if (held > count) throw new Error(`${held} rows on the new device, not ${count}`);
    }
    if (Date.now() > deadline) throw new Error(`catch-up of ${count} rows not done in time`);
    await sleep(lastSeen ? 250 : POLL_MS);
  }
}

/**
 * A1's core read of its whole feed for A2, as the answering side reads it (4,000 changes a
 * call, each from the last version of the one before), through a bridge socket of its own:
 * the share of the catch-up spent reading. Answers the seconds and the changes read.
 */
async function readWholeFeed(a1: Device, a2: Device): Promise<{ s: number; changes: number }> {
  const peerSiteId = await a2.host.invoke<string>('db_get_site_id');
  const started = Date.now();
  let since = 0;
  let changes = 0;
  for (;;) {
    const page = await a1.host.invoke<{ dbVersion: number }[]>('db_get_changes_since', {
      peerSiteId,
      sinceVersion: since,
      maxChanges: 4000,
    });
    if (page.length === 0) break;
    changes += page.length;
    since = page.at(-1)!.dbVersion;
  }
  return { s: (Date.now() - started) / 1000, changes };
}

export async function measureCatchUp(
  scene: Scene,
  count: number,
  targets: Targets,
): Promise<CaughtUp> {
  const { device: a1 } = await setUpDevice(await openDevice(scene, 'a1'));
  const contact = absentContact(a1.host);
  const fillStarted = Date.now();
  await fillSealedConversation(a1, contact, count - 1, fillStarted - 3_600_000);
  const lastId = await writeLastRow(a1, contact, count - 1);
  const filled = (await conversationIds(a1, contact)).length;
  if (filled !== count) throw new Error(`A1 holds ${filled} rows, not ${count}`);
  figure(
    `p2p.sync_fill_rows_per_s${targets.suffix}`,
    count / ((Date.now() - fillStarted) / 1000),
    'rows/s',
  );
  await addContactAndReload(a1, contact);
  const a1Before = await heapAfterGc(a1.page);

  const a1WaitsBefore = (await readWireTally(a1.page)).bridgeWaits;
  const opened = await openDevice(scene, 'a2');
  const a2Before = await heapAfterGc(opened.page);
  const { device: a2, frameAt } = await setUpDevice(opened);
  if (a2.peerId !== a1.peerId) throw new Error('the same credentials gave another identity');
  const timeoutMs = Math.max(120_000, count * 4);
  const { complete, proven } = await profiled(
    `catchup${targets.suffix}`,
    { a1: a1.page, a2: a2.page },
    () => waitForAllRows(a2, contact, lastId, count, timeoutMs),
  );

  figureWithin(targets.catchUpName, (complete - frameAt) / 1000, targets.catchUpMaxS, 's');
  if (proven !== null) {
    figure(`${targets.catchUpName}_after_proof`, (complete - proven) / 1000, 's');
  }
  reportSyncWarnings([a1, a2]);
  const wire = await readWireTally(a2.page);
  const { sync } = await syncSnapshot(a2.page);
  if (wire.responseFrames !== sync.partsReceived) {
    // The frames counted are not the parts the application took: the byte figure is void.
    throw new Error(`${wire.responseFrames} response frames seen, ${sync.partsReceived} taken`);
  }
  figureWithin(
    `p2p.sync_bytes_per_message${targets.suffix}`,
    wire.responseBytes / count,
    3072,
    'B',
  );
  figure(`p2p.sync_response_parts${targets.suffix}`, wire.responseFrames, 'parts');
  figure(`p2p.sync_largest_part${targets.suffix}`, sync.largestPartChars / 1024, 'KiB');
  figure(`p2p.sync_requests_catchup${targets.suffix}`, sync.requestsSent, 'requests');

  // Where the time went: what each page awaited of its core.
  const waited = (tally: WireTally, cmd: string, before: WireTally['bridgeWaits'] = {}) =>
    ((tally.bridgeWaits[cmd]?.ms ?? 0) - (before[cmd]?.ms ?? 0)) / 1000;
  const a1Wire = await readWireTally(a1.page);
  figure(
    `p2p.sync_catchup_a1_read_wait${targets.suffix}`,
    waited(a1Wire, 'db_get_changes_since', a1WaitsBefore),
    's',
  );
  figure(`p2p.sync_catchup_a2_apply_wait${targets.suffix}`, waited(wire, 'db_apply_changes'), 's');
  figure(
    `p2p.sync_catchup_a2_row_read_wait${targets.suffix}`,
    waited(wire, 'db_get_messages_by_ids'),
    's',
  );
  figure(
    `p2p.sync_catchup_a2_progress_save_wait${targets.suffix}`,
    waited(wire, 'db_save_cr_sync_state'),
    's',
  );
  const feed = await readWholeFeed(a1, a2);
  figure(`p2p.sync_feed_changes_per_message${targets.suffix}`, feed.changes / count, 'changes');
  figure(`p2p.sync_core_feed_read${targets.suffix}`, feed.s, 's');

  const [a1After, a2After] = [await heapAfterGc(a1.page), await heapAfterGc(a2.page)];
  figureWithin(`p2p.sync_heap_growth_a1${targets.suffix}`, (a1After - a1Before) / MIB, 64, 'MiB');
  figureWithin(`p2p.sync_heap_growth_a2${targets.suffix}`, (a2After - a2Before) / MIB, 64, 'MiB');
  return { a1, a2, contact };
}
