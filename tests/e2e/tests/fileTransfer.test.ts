// Files between alice and bob through the interface, each host with a home and so a downloads
// folder of its own: a 200 MiB random file arrives whole; a nested folder arrives as the same
// tree; bob's app is killed near 40 % of a file and, started again on its data directory,
// resumes without the chunks it had; a declined offer leaves nothing on disk and a cancelled
// transfer no partial file; a received PNG is shown only as the host's fresh, scaled encoding.
// Last, a scripted peer offers files and a folder under hostile names: whatever bob accepts
// lands inside his downloads folder or fails on its card.
import assert from 'node:assert/strict';
import { mkdir, readFile, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test, type TestContext } from 'node:test';
import {
  becomeContacts,
  conversation,
  offlineTag,
  PEER_TIMEOUT_MS,
  requestRow,
} from '../lib/conversation.js';
import {
  attachAndSend,
  bar,
  chunkSends,
  folderCard,
  countChunkSends,
  eventually,
  fileCard,
  hashOf,
  openConversation,
  partialsIn,
  PARTIAL_DIR,
  pngImage,
  sha256OfFile,
  startFilePeer,
  treeOf,
  writeRandomFile,
  type FilePeer,
} from '../lib/fileTransfer.js';
import { requireTestNamespace } from '../lib/sandbox.js';
import { Scene } from '../lib/scene.js';
import { submitUnlock, waitForFrame, waitForUnlockScreen } from '../lib/screens.js';
import { ScriptedPeerPage, type ScriptedPeer } from '../lib/scriptedPeers.js';

const PASSWORD = 'Copper-Lantern-27';
const MIB = 1024 * 1024;
const CHUNK_BYTES = 65_536;
/** The largest file the application sends. */
const BIG_BYTES = 200 * MIB;
const RESUME_BYTES = 32 * MIB;
/** Large enough that the transfer is still under way when it is cancelled. */
const CANCEL_BYTES = 64 * MIB;
/** A whole transfer of the big file on a busy two-core machine, with its hashing. */
const BIG_TIMEOUT_MS = 300_000;
/** Larger than a preview on both sides, so that the preview must be scaled. */
const PHOTO_WIDTH = 1600;
const PHOTO_HEIGHT = 1000;

/** Alice's files to offer, made before her host starts: its dialogs answer with their paths. */
interface Outbox {
  big: string;
  tree: string;
  decline: string;
  cancel: string;
  resume: string;
  photo: string;
}

/** The nested folder alice shares: paths under it and their contents (one file empty). */
function folderFiles(): Map<string, Buffer> {
  return new Map([
    ['notes.txt', Buffer.from('top-level notes\n')],
    ['sub/b.bin', Buffer.from(Array.from({ length: 100_000 }, (_, i) => (i * 7) % 251))],
    ['sub/empty.txt', Buffer.alloc(0)],
    [
      'sub/deeper/c.bin',
      Buffer.from(Array.from({ length: 3 * CHUNK_BYTES + 17 }, (_, i) => i % 253)),
    ],
    ['other/d.txt', Buffer.from('another branch\n')],
  ]);
}

test(
  'files and folders between two peers, resume, decline, cancel, hostile names',
  {
    timeout: 900_000,
  },
  async (t) => {
    requireTestNamespace();
    const scene = new Scene();
    /** Runs one scenario; when it fails, what the processes and pages wrote is printed. */
    const scenario = (name: string, body: (t: TestContext) => Promise<void>) =>
      t.test(name, async (sub) => {
        try {
          await body(sub);
        } catch (error) {
          console.error(scene.report());
          throw error;
        }
      });
    try {
      await scene.discovery();
      const outboxDir = await scene.tempDir();
      const outbox: Outbox = {
        big: join(outboxDir, 'big.bin'),
        tree: join(outboxDir, 'shared tree'),
        decline: join(outboxDir, 'unwanted.bin'),
        cancel: join(outboxDir, 'cancel-me.bin'),
        resume: join(outboxDir, 'resume.bin'),
        photo: join(outboxDir, 'photo.png'),
      };
      const hashes = {
        big: await writeRandomFile(outbox.big, BIG_BYTES),
        resume: await writeRandomFile(outbox.resume, RESUME_BYTES),
      };
      await writeRandomFile(outbox.decline, 3 * MIB);
      await writeRandomFile(outbox.cancel, CANCEL_BYTES);
      const photo = pngImage(PHOTO_WIDTH, PHOTO_HEIGHT);
      await writeFile(outbox.photo, photo);
      const tree = folderFiles();
      for (const [rel, bytes] of tree) {
        await mkdir(join(outbox.tree, rel, '..'), { recursive: true });
        await writeFile(join(outbox.tree, rel), bytes);
      }

      // Bob's home sits in a root of its own with his working directory, so that anything
      // written beside his downloads folder is seen.
      const bobRoot = await scene.tempDir();
      await mkdir(join(bobRoot, 'cwd'));
      const [alice, bob] = await Promise.all([
        startFilePeer(scene, 'alice', PASSWORD, {
          // One answer per dialog, in the order the scenarios open them.
          dialogAnswers: [
            [outbox.big],
            outbox.tree,
            [outbox.decline],
            [outbox.cancel],
            [outbox.resume],
            [outbox.photo],
          ],
          beforeOpening: countChunkSends,
        }),
        startFilePeer(scene, 'bob', PASSWORD, {
          home: join(bobRoot, 'home'),
          cwd: join(bobRoot, 'cwd'),
        }),
      ]);
      await becomeContacts(alice, bob);
      await openConversation(alice.page, bob.peerId);
      await openConversation(bob.page, alice.peerId);
      // Offers need the session: accept is disabled without it.
      await offlineTag(alice.page).waitFor({ state: 'detached', timeout: PEER_TIMEOUT_MS });

      await scenario('a 200 MiB random file arrives intact', async () => {
        await attachAndSend(alice.page, 1);
        const offered = fileCard(bob.page, 'big.bin');
        await offered.getByText('200.0 MB', { exact: true }).waitFor({ timeout: PEER_TIMEOUT_MS });
        const started = Date.now();
        await offered.getByRole('button', { name: 'accept', exact: true }).click();
        await Promise.all([
          bar(offered, 'done').waitFor({ timeout: BIG_TIMEOUT_MS }),
          bar(fileCard(alice.page, 'big.bin'), 'done').waitFor({ timeout: BIG_TIMEOUT_MS }),
        ]);
        const seconds = (Date.now() - started) / 1000;
        console.log(
          `200 MiB file, accept to done on both cards: ${seconds.toFixed(1)} s ` +
            `(${(BIG_BYTES / 1e6 / seconds).toFixed(1)} MB/s)`,
        );
        assert.equal(await sha256OfFile(join(bob.downloads, 'big.bin')), hashes.big);
        assert.deepEqual(await partialsIn(bob.downloads), []);
      });

      await scenario('a nested folder arrives with its tree, the empty file too', async () => {
        await alice.page.bringToFront();
        await conversation(alice.page)
          .getByRole('button', { name: 'Share folder', exact: true })
          .click();
        const folder = folderCard(bob.page, 'alice', 'shared tree');
        await folder.getByRole('button', { name: 'download all', exact: true }).click({
          timeout: PEER_TIMEOUT_MS,
        });
        for (const [rel, bytes] of tree) {
          if (bytes.length === 0) continue;
          const row = folder.getByRole('listitem').filter({ hasText: rel });
          await bar(row, 'done').waitFor({ timeout: PEER_TIMEOUT_MS });
        }
        const expected = new Map<string, string>([
          ['sub/', ''],
          ['sub/deeper/', ''],
          ['other/', ''],
        ]);
        for (const [rel, bytes] of tree) expected.set(rel, hashOf(bytes));
        const saved = await eventually(
          () => treeOf(join(bob.downloads, 'shared tree')),
          (got) => got.size === expected.size,
          'the saved folder',
        );
        assert.deepEqual(saved, expected);
      });

      await scenario(
        'a declined offer leaves nothing; a cancelled transfer no partial',
        async () => {
          const before = await treeOf(bob.downloads);
          await attachAndSend(alice.page, 1);
          const declined = fileCard(bob.page, 'unwanted.bin');
          await declined
            .getByRole('button', { name: 'decline', exact: true })
            .click({ timeout: PEER_TIMEOUT_MS });
          await bar(declined, 'declined').waitFor();
          await bar(fileCard(alice.page, 'unwanted.bin'), 'declined').waitFor({
            timeout: PEER_TIMEOUT_MS,
          });
          assert.deepEqual(await treeOf(bob.downloads), before);

          const sentBefore = (await chunkSends(alice.page)).length;
          await attachAndSend(alice.page, 1);
          const incoming = fileCard(bob.page, 'cancel-me.bin');
          await incoming
            .getByRole('button', { name: 'accept', exact: true })
            .click({ timeout: PEER_TIMEOUT_MS });
          // Under way, with a partial file on bob's disk.
          await alice.page.waitForFunction(
            (count) => (window.__fileChunkSends?.length ?? 0) >= count,
            sentBefore + 64,
            { timeout: PEER_TIMEOUT_MS, polling: 50 },
          );
          await eventually(
            () => partialsIn(bob.downloads),
            (parts) => parts.length === 1,
            'a partial file while the transfer is under way',
          );
          const outgoing = fileCard(alice.page, 'cancel-me.bin');
          await alice.page.bringToFront();
          await outgoing.getByRole('button', { name: 'cancel', exact: true }).click();
          await bar(outgoing, 'cancelled').waitFor();
          await bar(incoming, 'cancelled').waitFor({ timeout: PEER_TIMEOUT_MS });
          await incoming.getByText('cancelled by alice', { exact: true }).waitFor();
          const sent = (await chunkSends(alice.page)).length - sentBefore;
          assert.ok(sent < CANCEL_BYTES / CHUNK_BYTES, `all ${sent} chunks went before the cancel`);
          await eventually(
            () => partialsIn(bob.downloads),
            (parts) => parts.length === 0,
            'the partial file after the cancel',
          );
          assert.deepEqual(await treeOf(bob.downloads), before);
        },
      );

      await scenario('the receiver killed near 40 % resumes after a restart', async () => {
        const total = RESUME_BYTES / CHUNK_BYTES;
        const sentBefore = (await chunkSends(alice.page)).length;
        await attachAndSend(alice.page, 1);
        await fileCard(bob.page, 'resume.bin')
          .getByRole('button', { name: 'accept', exact: true })
          .click({ timeout: PEER_TIMEOUT_MS });
        await alice.page.waitForFunction(
          (count) => (window.__fileChunkSends?.length ?? 0) >= count,
          sentBefore + Math.round(total * 0.4),
          { timeout: PEER_TIMEOUT_MS, polling: 20 },
        );
        // The app dies whole: its page goes, then its host is killed.
        await bob.page.close();
        await bob.host.process.kill();
        assert.ok(
          (await chunkSends(alice.page)).length - sentBefore < total,
          'the transfer ended before the kill',
        );
        assert.equal((await partialsIn(bob.downloads)).length, 1);

        await restart(scene, bob);
        await openConversation(bob.page, alice.peerId);
        // Cards are counted last, once the transfer itself was checked.
        const cards = [fileCard(bob.page, 'resume.bin'), fileCard(alice.page, 'resume.bin')];
        await Promise.all(
          cards.map((card) => bar(card.first(), 'done').waitFor({ timeout: PEER_TIMEOUT_MS })),
        );
        const sends = (await chunkSends(alice.page)).slice(sentBefore);
        const fileId = sends[0]![0];
        assert.ok(
          sends.every(([id]) => id === fileId),
          'chunks of one transfer only',
        );
        const indices = sends.map(([, index]) => index);
        // The resumed stream: the last run of consecutive indices, which ends the file.
        let resumedAt = indices.length - 1;
        while (resumedAt > 0 && indices[resumedAt - 1] === indices[resumedAt]! - 1) resumedAt -= 1;
        const from = indices[resumedAt]!;
        const resent = indices.length - resumedAt;
        console.log(
          `resume: ${resumedAt} of ${total} chunks sent before the restart, ` +
            `${resent} sent after the restart, from chunk ${from}`,
        );
        assert.equal(indices.at(-1), total - 1);
        assert.deepEqual(
          indices.slice(0, resumedAt),
          Array.from({ length: resumedAt }, (_, i) => i),
        );
        assert.ok(from > 0 && from <= resumedAt, `resumed from chunk ${from}`);
        assert.ok(resent < total, `${resent} of ${total} chunks sent again`);
        assert.equal(await sha256OfFile(join(bob.downloads, 'resume.bin')), hashes.resume);
        assert.deepEqual(await partialsIn(bob.downloads), []);
        // The catch-up after the reconnect brings no second card of the offer to either side.
        assert.deepEqual(await Promise.all(cards.map((card) => card.count())), [1, 1]);
      });

      await scenario("a received PNG shows the host's preview, never the file", async () => {
        // Whatever the page asks of the network, the photo's own path or bytes never come in.
        const requested: string[] = [];
        bob.page.on('request', (request) => requested.push(request.url()));
        await alice.page.bringToFront();
        await attachAndSend(alice.page, 1);
        const card = fileCard(bob.page, 'photo.png');
        await bob.page.bringToFront();
        await card
          .getByRole('button', { name: 'accept', exact: true })
          .click({ timeout: PEER_TIMEOUT_MS });
        await bar(card, 'done').waitFor({ timeout: PEER_TIMEOUT_MS });
        const preview = card.getByRole('img', { name: 'Transferred file preview' });
        await preview.waitFor({ timeout: PEER_TIMEOUT_MS });
        await bob.page.waitForFunction(
          (img) => img instanceof HTMLImageElement && img.complete && img.naturalWidth > 0,
          await preview.elementHandle(),
        );
        // The page's policy keeps even its own blob out of fetch; the image's size says enough.
        const shown = await preview.evaluate((img: HTMLImageElement) => ({
          src: img.src,
          width: img.naturalWidth,
          height: img.naturalHeight,
        }));
        assert.match(shown.src, /^blob:/);
        // Scaled to 640 px on the longer side: the host's encoding, not the sent bytes.
        assert.deepEqual([shown.width, shown.height], [640, (640 * PHOTO_HEIGHT) / PHOTO_WIDTH]);
        assert.equal(await sha256OfFile(join(bob.downloads, 'photo.png')), hashOf(photo));
        const leaks = requested.filter((url) => !url.startsWith('blob:') && /photo/.test(url));
        assert.deepEqual(leaks, [], 'requests naming the photo');
      });

      await scenario('hostile names land inside the downloads folder or fail', async () => {
        await hostileNames(scene, bob, bobRoot);
      });
    } finally {
      await scene.close();
    }
  },
);

/** Starts a peer's host again on its data directory, home and port; unlocks its page. */
async function restart(scene: Scene, peer: FilePeer): Promise<void> {
  const host = await scene.host(`host ${peer.name} (again)`, peer.dataDir, {
    ...peer.hostOptions,
    port: peer.host.port,
  });
  const page = await scene.page(`${peer.name} (again)`, peer.page.context());
  await page.goto(host.url);
  await waitForUnlockScreen(page);
  await submitUnlock(page, PASSWORD);
  await waitForFrame(page);
  peer.host = host;
  peer.page = page;
}

/** A single-chunk file offered by a scripted peer: the offer's name and what it carries. */
interface HostileOffer {
  fileName: string;
  bytes: Buffer;
  /** Where it must be saved, relative to the downloads folder; null when it must fail. */
  savedAs: string | null;
  /** Finds its card. */
  card: string | RegExp;
  /** More fields of the offer. */
  extra?: Record<string, unknown>;
  /** Sends this many bytes in place of the offered ones. */
  sentBytes?: Buffer;
}

async function hostileNames(scene: Scene, bob: FilePeer, bobRoot: string): Promise<void> {
  const passwdBefore = await readFile('/etc/passwd');
  const hub = await ScriptedPeerPage.start(scene);
  const mallory = await hub.addPeer('mallory');
  mallory.connectTo(bob.peerId);
  mallory.requestContact(bob.peerId);
  await mallory.waitForOpen(bob.peerId);
  await bob.page.bringToFront();
  await requestRow(bob.page, mallory.peerId)
    .getByRole('button', { name: 'accept', exact: true })
    .click({ timeout: PEER_TIMEOUT_MS });
  await mallory.waitFor(bob.peerId, 'contact-response', (m) => m.accepted === true);
  await openConversation(bob.page, mallory.peerId);

  const outside = () => treeOf(bobRoot, ['home/Desktop']);
  const outsideBefore = await outside();
  const downloadsBefore = await treeOf(bob.downloads, [PARTIAL_DIR]);
  const body = (tag: string | number) => Buffer.from(`contents of ${tag}\n`);
  const long = `${'L'.repeat(1000)}.txt`;

  // A folder whose name and entries climb out, beside two harmless entries.
  const dirId = 'dir-hostile';
  const inner = body('inner');
  const hidden = body('hidden');
  await mallory.send(bob.peerId, {
    type: 'dir-offer',
    dirId,
    dirName: '../../evil-dir',
    files: [
      { name: 'ok/inner.txt', size: inner.length },
      { name: 'ok/.hidden', size: hidden.length },
      { name: '../../escape-d1.txt', size: 5 },
      { name: '/etc/escape-d2', size: 5 },
      { name: 'a/../../escape-d3.txt', size: 5 },
      { name: 'C:\\escape-d4.txt', size: 5 },
      { name: 'sub/nul\u0000.txt', size: 5 },
      { name: 'y'.repeat(10_000), size: 5 },
    ],
  });

  const offers: HostileOffer[] = [
    {
      fileName: '../../escape-1.txt',
      bytes: body(1),
      savedAs: 'escape-1.txt',
      card: '../../escape-1.txt',
    },
    { fileName: '/etc/passwd', bytes: body(2), savedAs: 'passwd', card: '/etc/passwd' },
    {
      fileName: 'a/../../escape-3.txt',
      bytes: body(3),
      savedAs: 'escape-3.txt',
      card: 'a/../../escape-3.txt',
    },
    {
      fileName: 'nul\u0000name.txt',
      bytes: body(4),
      savedAs: 'nul_name.txt',
      card: /nul.?name\.txt/,
    },
    {
      fileName: 'C:\\Windows\\escape-5.txt',
      bytes: body(5),
      savedAs: 'escape-5.txt',
      card: 'C:\\Windows\\escape-5.txt',
    },
    { fileName: '..', bytes: body(6), savedAs: 'download', card: /\.\. / },
    {
      fileName: long,
      bytes: body(7),
      // At most 200 bytes, the extension kept.
      savedAs: `${'L'.repeat(196)}.txt`,
      card: 'L'.repeat(60),
    },
    {
      // Claims a place in the folder it is not listed in.
      fileName: '../escape-8.txt',
      bytes: body(8),
      savedAs: 'escape-8.txt',
      card: '../escape-8.txt',
      extra: { dirId, relPath: '../../../escape-8.txt' },
    },
    {
      fileName: 'short.txt',
      bytes: body(9),
      savedAs: null,
      card: 'short.txt',
      sentBytes: Buffer.from('short'),
    },
  ];
  const ids = offers.map((_, i) => `hostile-${i}`);
  for (const [i, offer] of offers.entries()) {
    await mallory.send(bob.peerId, {
      type: 'file-offer',
      fileId: ids[i],
      fileName: offer.fileName,
      fileSize: offer.bytes.length,
      ...offer.extra,
    });
  }
  // Over the longest name taken: dropped, no card.
  await mallory.send(bob.peerId, {
    type: 'file-offer',
    fileId: 'hostile-long',
    fileName: 'x'.repeat(10_000),
    fileSize: 5,
  });
  await mallory.send(bob.peerId, {
    type: 'file-offer',
    fileId: 'hostile-last',
    fileName: 'last.txt',
    fileSize: 5,
  });
  // Messages arrive in order: once the last card is drawn, the long name was seen.
  await fileCard(bob.page, 'last.txt').waitFor({ timeout: PEER_TIMEOUT_MS });
  assert.equal(await fileCard(bob.page, 'x'.repeat(100)).count(), 0);

  for (const [i, offer] of offers.entries()) {
    const card = fileCard(bob.page, offer.card);
    await card.getByRole('button', { name: 'accept', exact: true }).click();
    await mallory.waitFor(bob.peerId, 'file-accept', (m) => m.fileId === ids[i]);
    await sendChunk(mallory, bob.peerId, ids[i]!, offer.sentBytes ?? offer.bytes);
  }
  for (const offer of offers) {
    const card = fileCard(bob.page, offer.card);
    if (offer.savedAs !== null) {
      await bar(card, 'done').waitFor({ timeout: PEER_TIMEOUT_MS });
    } else {
      await bar(card, 'error').waitFor({ timeout: PEER_TIMEOUT_MS });
      await card.getByText(/wrong size/).waitFor();
    }
  }

  // The folder lists only the entries that stay inside it; only they are asked for.
  const folder = folderCard(bob.page, 'mallory', 'evil-dir');
  const listed = await folder
    .getByRole('listitem')
    .evaluateAll((items) => items.map((item) => item.firstElementChild?.textContent));
  assert.deepEqual(listed, ['ok/inner.txt', 'ok/.hidden']);
  await folder.getByRole('button', { name: 'download all', exact: true }).click();
  const wanted = new Map([
    ['ok/inner.txt', inner],
    ['ok/.hidden', hidden],
  ]);
  for (const [relPath, bytes] of wanted) {
    const request = await mallory.waitFor(
      bob.peerId,
      'file-request',
      (m) => m.fileName === relPath,
    );
    assert.equal(request.fields.dirId, dirId);
    const fileId = `hostile-dir-${relPath}`;
    await mallory.send(bob.peerId, {
      type: 'file-offer',
      fileId,
      fileName: relPath.split('/').pop(),
      fileSize: bytes.length,
      dirId,
      relPath,
    });
    await mallory.waitFor(bob.peerId, 'file-accept', (m) => m.fileId === fileId);
    await sendChunk(mallory, bob.peerId, fileId, bytes);
  }
  for (const relPath of wanted.keys()) {
    await bar(folder.getByRole('listitem').filter({ hasText: relPath }), 'done').waitFor({
      timeout: PEER_TIMEOUT_MS,
    });
  }
  const asked = mallory
    .received()
    .filter((m) => m.from === bob.peerId && m.type === 'file-request')
    .map((m) => m.fields.fileName);
  assert.deepEqual(asked.sort(), [...wanted.keys()].sort());

  // On disk: exactly the expected new files, all inside the downloads folder, nothing beside it.
  const expected = new Map(downloadsBefore);
  for (const offer of offers) {
    if (offer.savedAs !== null) expected.set(offer.savedAs, hashOf(offer.bytes));
  }
  expected.set('evil-dir/', '');
  expected.set('evil-dir/ok/', '');
  expected.set('evil-dir/ok/inner.txt', hashOf(inner));
  expected.set('evil-dir/ok/_hidden', hashOf(hidden));
  assert.deepEqual(await treeOf(bob.downloads, [PARTIAL_DIR]), expected);
  assert.deepEqual(await partialsIn(bob.downloads), []);
  assert.deepEqual(await outside(), outsideBefore);
  assert.ok((await readFile('/etc/passwd')).equals(passwdBefore), '/etc/passwd changed');
  // No saved file may run.
  for (const rel of expected.keys()) {
    if (rel.endsWith('/')) continue;
    const { mode } = await stat(join(bob.downloads, rel));
    assert.equal(mode & 0o111, 0, `${rel} is executable`);
  }
}

/** Sends `bytes` as the one chunk of a transfer, as a sender would. */
async function sendChunk(
  peer: ScriptedPeer,
  remote: string,
  fileId: string,
  bytes: Buffer,
): Promise<void> {
  assert.ok(
    await peer.send(remote, {
      type: 'file-chunk',
      fileId,
      chunkIndex: 0,
      totalChunks: 1,
      data: bytes.toString('base64'),
    }),
  );
}
