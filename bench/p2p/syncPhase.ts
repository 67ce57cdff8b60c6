// History sync between devices of one identity (ownDevices.ts), in a scene of its own.
//
// 1. Catch-up of a fresh device (syncCatchUp.ts): 10,000 messages in `sync`, 100,000 in
//    `sync100k` (which stops there).
// 2. Send on one device, in the other's store: A1 types each message into the composer of its
//    conversation with the absent contact (it stays queued there, a local write all the same);
//    A2 shows the same conversation, and the time runs from A1's Enter to the row showing on
//    A2's screen, which A2 draws from its message store once the row was replicated. One
//    message at a time, each after the last arrived.
// 3. Three devices converging: A3 joins, but the discovery server's signals between A1 and A3
//    are withheld in both pages (devicePageScripts.ts), so the two never connect and A2 carries
//    what passes between them. Once A3 caught up, all three type 1,000 messages each at once;
//    the time runs from the last Enter to the three `messages` tables being identical (the
//    conversation's sorted IDs, then a hash of all its rows, asked of each core every 100 ms).
//    Requests per device are the `cr-sync-request`s each page sent meanwhile.
//
// A reload reconnects the devices, and the first exchange after it may stall (a request that
// overtook its sender's device proof is refused, and the asker waits out the exchange's
// silence): one message sent and received before each measured part absorbs it, and its time
// is printed as a figure of its own.
import { createHash } from 'node:crypto';
import type { Scene } from '../../tests/e2e/lib/scene.js';
import { composeEach, seenAt, watchRows } from './composerProbes.js';
import { readWireTally, withholdSignals } from './devicePageScripts.js';
import type { Party } from './fill.js';
import { figure, figureWithin, percentile } from './figures.js';
import {
  addContactAndReload,
  conversationIds,
  openDevice,
  reportSyncWarnings,
  setUpDevice,
  syncSnapshot,
  waitForProven,
  type Device,
} from './ownDevices.js';
import { DIRECT_CONVERSATION } from './pageProbes.js';
import { contactButton, PEER_TIMEOUT_MS } from './peers.js';
import { measureCatchUp, type CaughtUp } from './syncCatchUp.js';

const SENDS = Number(process.env.KELVORAN_BENCH_SYNC_SENDS ?? 200);
const WRITES_PER_DEVICE = Number(process.env.KELVORAN_BENCH_SYNC_WRITES ?? 1000);
const CONVERGE_TIMEOUT_MS = 120_000;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function openConversation(device: Device, contact: Party): Promise<void> {
  await device.page.bringToFront();
  await contactButton(device.page, contact.peerId).click({ timeout: PEER_TIMEOUT_MS });
  await device.page.locator(DIRECT_CONVERSATION).waitFor({ timeout: PEER_TIMEOUT_MS });
}

async function measureSendToOtherDevice({ a1, a2, contact }: CaughtUp): Promise<void> {
  await addContactAndReload(a2, contact);
  await Promise.all([waitForProven(a1, [a2]), waitForProven(a2, [a1])]);
  await openConversation(a2, contact);
  await openConversation(a1, contact);
  // The first exchange after a reconnect may wait out a rejected request: not counted.
  await watchRows(a2.page, 'warm');
  const [warmSent] = await composeEach(a1.page, ['[warm-0]']);
  const warmSeen = await seenAt(a2.page, 0, 60_000);
  reportSyncWarnings([a1, a2]);
  figure('p2p.sync_first_send_after_reconnect', warmSeen - warmSent!, 'ms');
  await watchRows(a2.page, 'other');
  const times: number[] = [];
  for (let n = 0; n < SENDS; n += 1) {
    const [sent] = await composeEach(a1.page, [`[other-${n}]`]);
    times.push((await seenAt(a2.page, n, 15_000)) - sent!);
  }
  figureWithin('p2p.sync_send_to_other_device_p50', percentile(times, 50), 300, 'ms');
  figureWithin('p2p.sync_send_to_other_device_p99', percentile(times, 99), 1000, 'ms');
  figure('p2p.sync_send_to_other_device_max', Math.max(...times), 'ms');
}

function digest(rows: unknown[]): string {
  return createHash('sha256').update(JSON.stringify(rows)).digest('hex');
}

/** Waits until every device holds the same rows with `contact`; answers when, and how many. */
async function waitForIdentical(
  devices: Device[],
  contact: Party,
): Promise<{ at: number; rows: number }> {
  const deadline = Date.now() + CONVERGE_TIMEOUT_MS;
  for (;;) {
    const at = Date.now();
    const lists = await Promise.all(devices.map((device) => conversationIds(device, contact)));
    const first = lists[0]!.join();
    if (lists.every((list) => list.join() === first)) {
      const rows = await Promise.all(
        devices.map((device) =>
          device.host.invoke<unknown[]>('db_get_messages', {
            peerId1: device.peerId,
            peerId2: contact.peerId,
          }),
        ),
      );
      if (new Set(rows.map(digest)).size === 1) return { at, rows: lists[0]!.length };
    }
    if (Date.now() > deadline) {
      const counts = lists.map((list) => list.length).join(', ');
      throw new Error(`devices not identical within 120 s (rows: ${counts})`);
    }
    await sleep(100);
  }
}

/** Whether `device` holds a session with `other` now (its snapshot lists open sessions). */
async function connected(device: Device, other: Device): Promise<boolean> {
  const { ownDevices } = await syncSnapshot(device.page);
  return ownDevices.some((session) => session.deviceId === other.deviceId);
}

async function measureThreeDevices(scene: Scene, { a1, a2, contact }: CaughtUp): Promise<void> {
  const onlyA2 = { peerId: a1.peerId, allowed: [a2.deviceId] };
  await withholdSignals(a1.page, onlyA2);
  const { device: a3 } = await setUpDevice(await openDevice(scene, 'a3', onlyA2));
  // A first request that overtakes A3's device proof is refused, and nothing asks again
  // until a write pushes: after 40 s without a new row, one message on A2 does.
  const deadline = Date.now() + 300_000;
  let nudges = 0;
  let last = { rows: -1, at: Date.now() };
  for (;;) {
    const [held, rows] = await Promise.all([
      conversationIds(a2, contact).then((ids) => ids.length),
      conversationIds(a3, contact).then((ids) => ids.length),
    ]);
    if (rows >= held) break;
    if (Date.now() > deadline) throw new Error('A3 did not catch up within 300 s');
    if (rows !== last.rows) last = { rows, at: Date.now() };
    if (Date.now() - last.at > 40_000) {
      reportSyncWarnings([a2, a3]);
      console.error(`p2p: A3's catch-up stalled at ${rows} of ${held} rows; a message on A2`);
      await composeEach(a2.page, [`[nudge-${nudges}]`]);
      nudges += 1;
      last = { rows, at: Date.now() };
    }
    await sleep(500);
  }
  figure('p2p.sync_three_devices_catchup_nudges', nudges, 'messages');
  await addContactAndReload(a3, contact);
  await Promise.all([waitForProven(a3, [a2]), waitForProven(a2, [a1, a3])]);
  const devices = [a1, a2, a3];
  for (const device of devices) await openConversation(device, contact);
  // As above, a reconnect's first exchange may stall; one message each settles all three.
  const warmUp = await Promise.all(
    devices.map((device, k) => composeEach(device.page, [`[warm-three-${k + 1}]`])),
  );
  const settled = await waitForIdentical(devices, contact);
  reportSyncWarnings(devices);
  figure('p2p.sync_three_devices_warm_up', (settled.at - Math.max(...warmUp.flat())) / 1000, 's');

  const requestsBefore = await Promise.all(
    devices.map(async (device) => (await syncSnapshot(device.page)).sync.requestsSent),
  );
  const sent = await Promise.all(
    devices.map((device, k) =>
      composeEach(
        device.page,
        Array.from({ length: WRITES_PER_DEVICE }, (_, n) => `[three-${k + 1}-${n}]`),
      ),
    ),
  );
  const lastWrite = Math.max(...sent.flat());
  const { at, rows } = await waitForIdentical(devices, contact);
  const requests = await Promise.all(
    devices.map(
      async (device, k) => (await syncSnapshot(device.page)).sync.requestsSent - requestsBefore[k]!,
    ),
  );
  if ((await connected(a1, a3)) || (await connected(a3, a1))) {
    throw new Error('A1 and A3 connected directly: the figure would not be of a relayed pair');
  }
  // Signals each of the pair dropped: the pair did try, and the rule kept them apart.
  const withheld = await Promise.all([a1, a3].map(async (d) => readWireTally(d.page)));
  figure(
    'p2p.sync_three_devices_withheld_signals',
    withheld.reduce((sum, tally) => sum + tally.withheldSignals, 0),
    'signals',
  );
  reportSyncWarnings(devices);
  figure('p2p.sync_three_devices_rows', rows, 'rows');
  figureWithin('p2p.sync_three_devices_converge', (at - lastWrite) / 1000, 3, 's');
  figure(
    'p2p.sync_requests_per_device',
    requests.reduce((sum, n) => sum + n, 0) / requests.length,
    'requests',
  );
  requests.forEach((n, k) => figure(`p2p.sync_requests_a${k + 1}`, n, 'requests'));
}

export async function measureSync(scene: Scene): Promise<void> {
  await scene.discovery();
  const caughtUp = await measureCatchUp(scene, 10_000, {
    suffix: '',
    catchUpName: 'p2p.sync_catchup_10k',
    catchUpMaxS: 4,
  });
  await measureSendToOtherDevice(caughtUp);
  await measureThreeDevices(scene, caughtUp);
}

export async function measureSync100k(scene: Scene): Promise<void> {
  await scene.discovery();
  await measureCatchUp(scene, 100_000, {
    suffix: '_100k',
    catchUpName: 'p2p.sync_catchup_100k',
    catchUpMaxS: 40,
  });
}
