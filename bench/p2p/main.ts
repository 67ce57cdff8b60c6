// Peer-to-peer figures of direct messaging, measured through the running application: two
// headless hosts, a discovery server and Debian's Chromium, inside the private network
// namespace that run.sh sets up. Prints `name: value unit` lines; a missed target is listed
// at the end, never a failure.
//
// 1. Send to delivered for sealed messages typed into the composer (Enter to the delivered
//    mark), with the raw data-channel round trip and one `db_add_message` bridge round trip
//    measured in the same run.
// 2. A 50,000-message sealed conversation: loading it into the store at start-up, opening it
//    to a readable last screen, and scrolling it from end to start.
// 3. The same for a group of two (groupPhase.ts): sends to delivered, and opening a 50,000-row
//    sealed group conversation.
// 4. Sends to the last member's delivered in a group of 8 real members (group8Phase.ts) and of
//    32 with 31 simulated members (group32Phase.ts), and a 256-member key rotation
//    (rotationPhase.ts).
// 5. History sync between devices of one identity (syncPhase.ts), each in a scene of its own:
//    `sync` (a 10,000-message catch-up, sends reaching the other device, three devices
//    converging) and `sync100k` (a 100,000-message catch-up).
// 6. File transfer (filesPhase.ts), in a scene of its own: the raw rate of chunk messages, a
//    200 MiB file from accept to saved with both sides' memory, 2,000 small files in a folder.
// 7. Calls (callsPhase.ts), in a scene of their own: ring and Accept-to-frame times, the heap
//    over twenty calls, and each side's CPU in a video and a voice call and after hang-up.
//
// 8. Search over a million messages and the jump to a hit (searchPhase.ts), and the globe
//    (globePhase.ts), each in a scene of its own.
//
// KELVORAN_BENCH_PHASES picks the phases (`direct`, `group`, `group8`, `group32`, `rotation`,
// `sync`, `sync100k`, `files`, `calls`, `settings`, `search`, `globe`, comma-separated;
// default all).
import type { Page } from 'playwright-core';
import { DISCOVERY_URL } from '../../tests/e2e/lib/discoveryServer.js';
import { waitForPeer } from '../../tests/e2e/lib/network.js';
import { requireTestNamespace } from '../../tests/e2e/lib/sandbox.js';
import { inScene } from '../../tests/e2e/lib/scene.js';
import { measureCalls } from './callsPhase.js';
import { fillSealedConversation } from './fill.js';
import { figure, figureWithin, missedTargets, percentile } from './figures.js';
import { measureGroup8 } from './group8Phase.js';
import { measureGroup32 } from './group32Phase.js';
import { measureGroup, type Baseline } from './groupPhase.js';
import {
  bridgeRoundTrips,
  openUntilReadable,
  rawChannelRoundTrips,
  scrollToStart,
  sendUntilDelivered,
} from './pageProbes.js';
import {
  connect,
  contactButton,
  PASSWORD,
  PEER_TIMEOUT_MS,
  startPeer,
  type Peer,
} from './peers.js';
import { profiled } from './profiles.js';
import { reloadToFrame } from './reload.js';
import { measureRotation } from './rotationPhase.js';
import { measureSettingsPaint } from './settingsPhase.js';
import { measureFiles } from './filesPhase.js';
import { measureGlobe } from './globePhase.js';
import { measureSearch } from './searchPhase.js';
import { measureSync, measureSync100k } from './syncPhase.js';
import { SimulatedMembers } from './simulatedMembers.js';
import { ulidAt } from './ulid.js';

const SENT_MESSAGES = Number(process.env.KELVORAN_BENCH_SENDS ?? 1000);
const WARM_UP_MESSAGES = 20;
const HISTORY_ROWS = Number(process.env.KELVORAN_BENCH_HISTORY ?? 50_000);
const ROUND_TRIPS = 500;
const SCROLL_BUDGET_MS = Number(process.env.KELVORAN_BENCH_SCROLL_S ?? 180) * 1000;
const PHASES = new Set(
  (
    process.env.KELVORAN_BENCH_PHASES ??
    'direct,group,group8,group32,rotation,sync,sync100k,files,calls,settings,search,globe'
  ).split(','),
);
const PAIR_PHASES = ['direct', 'group', 'group8', 'group32', 'rotation'];

/** Answers whether alice's newest row to bob was stored sealed. */
async function lastRowSealed(alice: Peer, bob: Peer): Promise<boolean> {
  const rows = await alice.host.invoke<{ encrypted: boolean }[]>('db_get_messages_before', {
    peerId1: alice.peerId,
    peerId2: bob.peerId,
    beforeId: '',
    limit: 1,
  });
  return rows[0]?.encrypted === true;
}

/** Rows of a conversation between two made-up peers, older than anything else stored. */
function unrelatedRows(count: number): Record<string, unknown>[] {
  return Array.from({ length: count }, (_, n) => ({
    message: {
      id: ulidAt(1_000_000 + n, n),
      senderPeerId: 'e'.repeat(64),
      senderName: 'bench',
      recipientPeerId: 'f'.repeat(64),
      body: `bridge round trip ${n}`,
      timestamp: 1_000_000 + n,
    },
  }));
}

/** The raw data-channel round trip and one `db_add_message` bridge round trip, p50. */
async function measureBaseline(alice: Peer, bob: Peer): Promise<Baseline> {
  const channel = await rawChannelRoundTrips(alice.page, bob.page, ROUND_TRIPS);
  const addMessage = await bridgeRoundTrips(
    alice.page,
    alice.host.token,
    'db_add_message',
    unrelatedRows(ROUND_TRIPS),
  );
  const baseline = { rtt: percentile(channel, 50), add: percentile(addMessage, 50) };
  figure('p2p.data_channel_rtt_p50', baseline.rtt, 'ms');
  figure('p2p.db_add_message_rtt_p50', baseline.add, 'ms');
  return baseline;
}

async function measureSending(alice: Peer, bob: Peer): Promise<Baseline> {
  await alice.page.bringToFront();
  // The first messages also wait for the key exchange; they are not counted.
  const warmUp = Array.from({ length: WARM_UP_MESSAGES }, (_, i) => `[warm-${i}]`);
  for (let i = 0; i < 100 && !(await lastRowSealed(alice, bob).catch(() => false)); i += 1) {
    await sendUntilDelivered(alice.page, warmUp.slice(0, 1));
    await alice.page.waitForTimeout(500);
  }
  await sendUntilDelivered(alice.page, warmUp);
  if (!(await lastRowSealed(alice, bob))) throw new Error('messages to bob are not sealed');

  const texts = Array.from({ length: SENT_MESSAGES }, (_, i) => `[send-${i}]`);
  const delivered = await profiled('send', { alice: alice.page, bob: bob.page }, () =>
    sendUntilDelivered(alice.page, texts),
  );
  if (!(await lastRowSealed(alice, bob))) throw new Error('messages to bob are not sealed');
  const baseline = await measureBaseline(alice, bob);
  const { rtt, add } = baseline;
  figureWithin('p2p.send_delivered_p50', percentile(delivered, 50), 3 * rtt + add, 'ms');
  figureWithin('p2p.send_delivered_p99', percentile(delivered, 99), 20, 'ms');
  figure('p2p.send_delivered_max', Math.max(...delivered), 'ms');
  return baseline;
}

/** The console lines of a page with the page's own time stamps (ms since the epoch). */
async function consoleLines(page: Page): Promise<{ at: number; text: string }[]> {
  const lines: { at: number; text: string }[] = [];
  const cdp = await page.context().newCDPSession(page);
  cdp.on('Runtime.consoleAPICalled', (event) => {
    const text = event.args.map((arg) => String(arg.value ?? '')).join(' ');
    lines.push({ at: event.timestamp, text });
  });
  await cdp.send('Runtime.enable');
  return lines;
}

async function measureLongConversation(alice: Peer, bob: Peer): Promise<void> {
  const started = Date.now();
  // History ends an hour before the messages sent above.
  await fillSealedConversation(alice, bob, HISTORY_ROWS, started - 3_600_000 * 24 * 7);
  figure('p2p.fill_sealed_rows_per_s', HISTORY_ROWS / ((Date.now() - started) / 1000), 'rows/s');

  // Start-up: the log line before the read of the rows, then the one after the store is built.
  const lines = await consoleLines(alice.page);
  // Enabling the console replays the lines written so far; only the next start-up counts.
  lines.length = 0;
  const loaded = /\[db\] loaded (\d+) messages from SQLite/;
  await profiled('startup', { alice: alice.page }, async () => {
    await reloadToFrame(alice.page, PASSWORD);
    for (let i = 0; i < 600 && !lines.some((line) => loaded.test(line.text)); i += 1) {
      await alice.page.waitForTimeout(100);
    }
  });
  const end = lines.find((line) => loaded.test(line.text));
  const start = lines
    .filter((line) => /\[db\] loaded \d+ deleted message IDs/.test(line.text))
    .filter((line) => line.at <= (end?.at ?? 0))
    .at(-1);
  if (!end || !start) throw new Error('no start-up load lines in the console');
  figure('p2p.startup_rows', Number(loaded.exec(end.text)![1]), 'rows');
  figureWithin('p2p.startup_load_50k', end.at - start.at, 400, 'ms');

  await alice.page.bringToFront();
  const button = contactButton(alice.page, bob.peerId);
  await button.waitFor({ timeout: PEER_TIMEOUT_MS });
  const opened = await profiled('open', { alice: alice.page }, () =>
    openUntilReadable(button, ['[send-', 'history #']),
  );
  figureWithin('p2p.open_last_screen_50k', opened, 100, 'ms');

  const scroll = await profiled('scroll', { alice: alice.page }, () =>
    scrollToStart(alice.page, SCROLL_BUDGET_MS),
  );
  figure('p2p.scroll_frames', scroll.frames.length, 'frames');
  figureWithin('p2p.scroll_frame_p95', percentile(scroll.frames, 95), 16.7, 'ms');
  figureWithin('p2p.scroll_longest_task', Math.max(0, ...scroll.longTasks), 50, 'ms');
  figure('p2p.scroll_long_tasks', scroll.longTasks.length, 'tasks');
  figure(
    'p2p.scroll_reached_start',
    scroll.reachedStart && /history #0:/.test(scroll.firstRowText) ? 1 : 0,
    'bool',
  );
}

async function main(): Promise<void> {
  requireTestNamespace();
  if (PAIR_PHASES.some((phase) => PHASES.has(phase))) await measurePairPhases();
  if (PHASES.has('sync')) await inScene(measureSync);
  if (PHASES.has('sync100k')) await inScene(measureSync100k);
  if (PHASES.has('files')) await inScene(measureFiles);
  if (PHASES.has('calls')) await inScene(measureCalls);
  if (PHASES.has('settings')) await inScene(measureSettingsPaint);
  if (PHASES.has('search')) await inScene(measureSearch);
  if (PHASES.has('globe')) await inScene(measureGlobe);
  for (const line of missedTargets()) console.error(`p2p: target missed: ${line}`);
}

async function measurePairPhases(): Promise<void> {
  await inScene(async (scene) => {
    await scene.discovery();
    const [alice, bob] = await Promise.all([startPeer(scene, 'alice'), startPeer(scene, 'bob')]);
    await connect(alice, bob);
    let baseline: Baseline | undefined;
    if (PHASES.has('direct')) {
      baseline = await measureSending(alice, bob);
      await measureLongConversation(alice, bob);
      // Scrolling 50,000 sealed rows leaves alice's page opening rows long scrolled past, and
      // later calls to her core would queue behind them: the next phases start on a new page.
      await reloadToFrame(alice.page, PASSWORD);
      await waitForPeer(alice.page, bob.peerId, DISCOVERY_URL, PEER_TIMEOUT_MS);
    }
    if (PHASES.has('group')) {
      await measureGroup(alice, bob, baseline ?? (await measureBaseline(alice, bob)), PASSWORD);
    }
    if (PHASES.has('group8')) await measureGroup8(scene, alice, bob);
    const simulated = new SimulatedMembers(scene, alice);
    if (PHASES.has('group32')) await measureGroup32(alice, simulated);
    if (PHASES.has('rotation')) await measureRotation(alice, simulated);
  });
}

main().catch((error: unknown) => {
  console.error('p2p:', error);
  process.exitCode = 1;
});
