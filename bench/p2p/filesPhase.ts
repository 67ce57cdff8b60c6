// File transfer between two fresh peers who are contacts, each host with a home and so a
// downloads folder of its own, driven through the interface (attach, accept, "Share folder",
// "download all"); in a scene of its own.
//
// 1. The raw rate (rawChunkRate.ts): `file-chunk`-shaped messages over a connection of the
//    bench's own between the same two pages, with the application's flow control; measured
//    after the file (item 2), whose ratio to it is the figure with the target.
// 2. A 200 MiB random file: from bob's accept click to his card's bar saying done (the file is
//    renamed into place by then), the ratio to the raw rate, the SHA-256 of what was saved, and
//    the chunks alice sent and bob took against those needed.
// 3. PSS of each side (processUsage.ts), host plus renderer, sampled every 200 ms: at rest
//    before anything was sent, the peak while alice offers the file (she hashes it then), and
//    the peak from bob's accept to both cards done, the figure with the target. Beside them,
//    the CPU seconds each process spent on the transfer and each page's peak V8 heap, to show
//    where its time and memory go, and what one read and one write of 16 chunks cost at each
//    core (fileBridgeCosts.ts).
// 4. 2,000 small files (1-8 KiB) in a nested folder shared with "Share folder": files a second
//    from bob's "download all" click to every file on disk and the folder's bar done; then the
//    saved tree is compared, file by file, with the shared one.
import { randomBytes, randomInt } from 'node:crypto';
import { mkdir, readdir, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { becomeContacts, conversation, offlineTag } from '../../tests/e2e/lib/conversation.js';
import {
  attachAndSend,
  bar,
  chunkSends,
  countChunkSends,
  fileCard,
  folderCard,
  hashOf,
  openConversation,
  sha256OfFile,
  startFilePeer,
  treeOf,
  writeRandomFile,
  type FilePeer,
} from '../../tests/e2e/lib/fileTransfer.js';
import type { Scene } from '../../tests/e2e/lib/scene.js';
import { chunkReceipts, countChunkReceipts } from './chunkReceipts.js';
import { figure, figureAtLeast, figureWithin } from './figures.js';
import { measureFileBridgeCosts } from './fileBridgeCosts.js';
import { jsHeapAfterCollection, sampleJsHeap } from './jsHeap.js';
import { preparePage } from './pageProbes.js';
import { profiled } from './profiles.js';
import { PASSWORD, PEER_TIMEOUT_MS } from './peers.js';
import {
  cpuSnapshot,
  cpuSpent,
  hostPid,
  peakOf,
  rendererPid,
  samplePss,
  type PssSample,
  type UserProcesses,
} from './processUsage.js';
import { rawChunkRate } from './rawChunkRate.js';

const MIB = 1024 * 1024;
const CHUNK_BYTES = 65_536;
/** The largest file the application sends. */
const BIG_BYTES = 200 * MIB;
const RAW_MAX_MS = 20_000;
const SMALL_FILES = 2000;
const SMALL_DIR = 'small files';
const TRANSFER_TIMEOUT_MS = 300_000;
const IDLE_SAMPLE_MS = 3000;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** MB/s (10^6 bytes) of `bytes` in `ms`. */
const rateOf = (bytes: number, ms: number) => bytes / 1e6 / (ms / 1000);

/**
 * Writes SMALL_FILES random files of 1-8 KiB under `root`, twenty folders of ten folders of
 * ten files; answers the tree as `treeOf` reads it.
 */
async function writeSmallTree(root: string): Promise<Map<string, string>> {
  const tree = new Map<string, string>();
  for (let n = 0; n < SMALL_FILES; n += 1) {
    const top = `d${String(n % 20).padStart(2, '0')}`;
    const sub = `${top}/e${Math.floor(n / 20) % 10}`;
    tree.set(`${top}/`, '');
    tree.set(`${sub}/`, '');
    const rel = `${sub}/f${String(n).padStart(4, '0')}.bin`;
    const bytes = randomBytes(randomInt(1024, 8193));
    await mkdir(join(root, sub), { recursive: true });
    await writeFile(join(root, rel), bytes);
    tree.set(rel, hashOf(bytes));
  }
  return tree;
}

/** Regular files under `root`, however deep. */
async function fileCount(root: string): Promise<number> {
  try {
    const entries = await readdir(root, { recursive: true, withFileTypes: true });
    return entries.filter((entry) => entry.isFile()).length;
  } catch {
    return 0;
  }
}

async function userProcesses(peer: FilePeer): Promise<UserProcesses> {
  return { host: await hostPid(peer.dataDir), renderer: await rendererPid(peer.page) };
}

function printPss(prefix: string, side: string, value: PssSample, maxMiB?: number): void {
  if (maxMiB === undefined) figure(`${prefix}_${side}`, value.total, 'MiB');
  else figureWithin(`${prefix}_${side}`, value.total, maxMiB, 'MiB');
  figure(`${prefix}_${side}_host`, value.host, 'MiB');
  figure(`${prefix}_${side}_renderer`, value.renderer, 'MiB');
}

/**
 * CPU seconds of each side's host and renderer, and of every other process of the run (the
 * browser with its network service, the discovery server) together.
 */
function printCpu(prefix: string, users: UserProcesses[], spent: Map<number, number>): void {
  const of = (pid: number) => spent.get(pid) ?? 0;
  ['sender', 'receiver'].forEach((side, i) => {
    figure(`${prefix}_${side}_host`, of(users[i]!.host), 's');
    figure(`${prefix}_${side}_renderer`, of(users[i]!.renderer), 's');
  });
  const ours = new Set(users.flatMap((user) => [user.host, user.renderer]));
  const others = [...spent].filter(([pid]) => !ours.has(pid)).reduce((sum, [, s]) => sum + s, 0);
  figure(`${prefix}_others`, others, 's');
}

async function measureRawRate(alice: FilePeer, bob: FilePeer): Promise<number> {
  const raw = await rawChunkRate(alice.page, bob.page, BIG_BYTES, RAW_MAX_MS);
  const rate = rateOf(raw.bytes, raw.ms);
  figure('p2p.file_raw_bytes', raw.bytes / MIB, 'MiB');
  figure('p2p.file_raw_rate', rate, 'MB/s');
  return rate;
}

async function measureBigFile(
  alice: FilePeer,
  bob: FilePeer,
  users: UserProcesses[],
  big: { path: string; sha256: string },
): Promise<number> {
  const offering = samplePss(users);
  let offerSamples: PssSample[][] | undefined;
  let samples: PssSample[][] | undefined;
  let rate = 0;
  let sampler: ReturnType<typeof samplePss> | undefined;
  let heaps: Awaited<ReturnType<typeof sampleJsHeap>> | undefined;
  let heapPeaks: number[] | undefined;
  try {
    await attachAndSend(alice.page, 1);
    const offered = fileCard(bob.page, 'big.bin');
    await offered.getByText('200.0 MB', { exact: true }).waitFor({ timeout: PEER_TIMEOUT_MS });
    offerSamples = await offering.stop();
    const sentBefore = (await chunkSends(alice.page)).length;
    sampler = samplePss(users);
    heaps = await sampleJsHeap([alice.page, bob.page]);
    const cpuBefore = await cpuSnapshot();
    const ms = await profiled('file', { alice: alice.page, bob: bob.page }, async () => {
      const started = Date.now();
      await offered.getByRole('button', { name: 'accept', exact: true }).click();
      await bar(offered, 'done').waitFor({ timeout: TRANSFER_TIMEOUT_MS });
      const ms = Date.now() - started;
      await bar(fileCard(alice.page, 'big.bin'), 'done').waitFor({ timeout: PEER_TIMEOUT_MS });
      return ms;
    });
    const cpu = cpuSpent(cpuBefore, await cpuSnapshot());
    samples = await sampler.stop();
    heapPeaks = await heaps.stop();
    const [senderHeap, receiverHeap] = heapPeaks;
    figure('p2p.file_peak_js_heap_sender', senderHeap!, 'MiB');
    figure('p2p.file_peak_js_heap_receiver', receiverHeap!, 'MiB');
    // Garbage or held: the heap once collected, after the transfer.
    figure('p2p.file_js_heap_collected_sender', await jsHeapAfterCollection(alice.page), 'MiB');
    figure('p2p.file_js_heap_collected_receiver', await jsHeapAfterCollection(bob.page), 'MiB');

    rate = rateOf(BIG_BYTES, ms);
    figure('p2p.file_200mib_seconds', ms / 1000, 's');
    figure('p2p.file_200mib_rate', rate, 'MB/s');
    printCpu('p2p.file_200mib_cpu', users, cpu);

    const saved = join(bob.downloads, 'big.bin');
    const size = (await stat(saved)).size;
    if (size !== BIG_BYTES) throw new Error(`big.bin saved with ${size} bytes`);
    if ((await sha256OfFile(saved)) !== big.sha256) {
      throw new Error('big.bin saved with another SHA-256 than the file sent');
    }
    figure('p2p.file_hash_match', 1, 'bool');

    const needed = BIG_BYTES / CHUNK_BYTES;
    const sent = (await chunkSends(alice.page)).slice(sentBefore);
    const fileIds = [...new Set(sent.map(([fileId]) => fileId))];
    if (fileIds.length !== 1) throw new Error(`chunks of ${fileIds.length} transfers were sent`);
    const taken = await chunkReceipts(bob.page, fileIds[0]!);
    figure('p2p.file_chunks_needed', needed, 'chunks');
    figure('p2p.file_chunks_sent', sent.length, 'chunks');
    figure('p2p.file_chunks_received', taken.received, 'chunks');
    figureWithin('p2p.file_chunks_lost', needed - taken.distinct, 0, 'chunks');
  } finally {
    // A failed transfer still stops the samplers; its error is the one that counts.
    if (!offerSamples) await offering.stop().catch(() => {});
    if (!samples) await sampler?.stop().catch(() => {});
    if (!heapPeaks) await heaps?.stop().catch(() => {});
  }
  const maxMiB = (2.5 * BIG_BYTES) / MIB;
  const [offerSender, offerReceiver] = offerSamples!.map(peakOf);
  printPss('p2p.file_offer_peak_pss', 'sender', offerSender!);
  printPss('p2p.file_offer_peak_pss', 'receiver', offerReceiver!);
  const [sender, receiver] = samples.map(peakOf);
  figure('p2p.file_pss_samples', samples[0]!.length, 'samples');
  printPss('p2p.file_peak_pss', 'sender', sender!, maxMiB);
  printPss('p2p.file_peak_pss', 'receiver', receiver!, maxMiB);
  return rate;
}

async function measureSmallFiles(
  alice: FilePeer,
  bob: FilePeer,
  users: UserProcesses[],
  expected: Map<string, string>,
): Promise<void> {
  await alice.page.bringToFront();
  await conversation(alice.page).getByRole('button', { name: 'Share folder', exact: true }).click();
  const folder = folderCard(bob.page, 'alice', SMALL_DIR);
  const downloadAll = folder.getByRole('button', { name: 'download all', exact: true });
  await downloadAll.waitFor({ timeout: PEER_TIMEOUT_MS });
  const target = join(bob.downloads, SMALL_DIR);
  const cpuBefore = await cpuSnapshot();
  const ms = await profiled('files_small', { alice: alice.page, bob: bob.page }, async () => {
    const started = Date.now();
    await downloadAll.click();
    // The folder's own bar is in its heading row; the rows of its list have bars of their own.
    await bar(folder.locator(':scope > div').first(), 'done').waitFor({
      timeout: TRANSFER_TIMEOUT_MS,
    });
    for (; (await fileCount(target)) < SMALL_FILES; await sleep(50)) {
      if (Date.now() - started > TRANSFER_TIMEOUT_MS) {
        throw new Error(`only ${await fileCount(target)} small files saved`);
      }
    }
    return Date.now() - started;
  });
  const cpu = cpuSpent(cpuBefore, await cpuSnapshot());
  figure('p2p.files_small_seconds', ms / 1000, 's');
  figure('p2p.files_small_per_s', SMALL_FILES / (ms / 1000), 'files/s');
  printCpu('p2p.files_small_cpu', users, cpu);
  const saved = await treeOf(target);
  const wrong = [...expected].filter(([rel, hash]) => saved.get(rel) !== hash).map(([rel]) => rel);
  if (wrong.length > 0 || saved.size !== expected.size) {
    throw new Error(
      `saved tree differs: ${saved.size} entries for ${expected.size}, wrong: ${wrong.slice(0, 5)}`,
    );
  }
  figure('p2p.files_small_tree_match', 1, 'bool');
}

export async function measureFiles(scene: Scene): Promise<void> {
  await scene.discovery();
  const outbox = await scene.tempDir();
  const big = { path: join(outbox, 'big.bin'), sha256: '' };
  big.sha256 = await writeRandomFile(big.path, BIG_BYTES);
  const smallRoot = join(outbox, SMALL_DIR);
  const smallTree = await writeSmallTree(smallRoot);

  const [alice, bob] = await Promise.all([
    startFilePeer(scene, 'alice', PASSWORD, {
      // One answer per dialog, in the order they open: attach, then "Share folder".
      dialogAnswers: [[big.path], smallRoot],
      beforeOpening: async (page) => {
        await preparePage(page);
        await countChunkSends(page);
      },
    }),
    startFilePeer(scene, 'bob', PASSWORD, {
      beforeOpening: async (page) => {
        await preparePage(page);
        await countChunkReceipts(page);
      },
    }),
  ]);
  await becomeContacts(alice, bob);
  await openConversation(alice.page, bob.peerId);
  await openConversation(bob.page, alice.peerId);
  // Offers need the session: accept is disabled without it.
  await offlineTag(alice.page).waitFor({ state: 'detached', timeout: PEER_TIMEOUT_MS });
  const users = [await userProcesses(alice), await userProcesses(bob)];

  const idle = samplePss(users);
  await sleep(IDLE_SAMPLE_MS);
  const idleSamples = await idle.stop();
  const mean = (samples: PssSample[]): PssSample => ({
    host: samples.reduce((sum, s) => sum + s.host, 0) / samples.length,
    renderer: samples.reduce((sum, s) => sum + s.renderer, 0) / samples.length,
    total: samples.reduce((sum, s) => sum + s.total, 0) / samples.length,
  });
  printPss('p2p.file_idle_pss', 'sender', mean(idleSamples[0]!));
  printPss('p2p.file_idle_pss', 'receiver', mean(idleSamples[1]!));

  // The file goes first: the raw run leaves its garbage in both renderers, which would count
  // in the file's memory.
  const rate = await measureBigFile(alice, bob, users, big);
  const rawRate = await measureRawRate(alice, bob);
  figureAtLeast('p2p.file_rate_ratio', rate / rawRate, 0.7, 'ratio');
  await measureFileBridgeCosts(alice, bob, big.path);
  await measureSmallFiles(alice, bob, users, smallTree);
}
