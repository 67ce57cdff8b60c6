import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../lib/bridge';
import { MessageStore } from '../messaging/messageStore';
import type { FeatureContext } from '../network/networkFeature';
import type { OutgoingPeerMessage } from '../network/peerEnvelope';
import { FakeCore } from '../test/fakeCore';
import type { PeerMessageRoutes } from '../network/peerMessageRoute';
import { createFiles } from './filesFeature';
import { safeFileName, safeRelativePath } from './fileNames';
import { base64Bytes, type FileTransferManager } from './fileTransferManager';
import { CHUNK_BYTES } from './transferLimits';
import { transferKey, type TransferRecord } from './transferStore';

const ALICE = 'a'.repeat(64);
const BOB = 'b'.repeat(64);
const DOWNLOADS = '/home/bob/Downloads';

/** A file system both sides share: sources by path, partials by ID, saved files by path. */
class FakeDisk {
  readonly files = new Map<string, Buffer>();
  readonly parts = new Map<string, { size: number; bytes: Buffer }>();
  readonly saved = new Map<string, Buffer>();
  readonly discarded: string[] = [];
  readonly journals = new Map<string, string>();
  /** Whose journal the next read answers. */
  reading = '';
  private nextPart = 0;

  constructor() {
    new FakeCore({
      file_stat: ({ path }: { path: string }) => ({
        name: path.split('/').pop(),
        size: this.file(path).length,
      }),
      read_file_chunk: ({
        path,
        offset,
        length,
      }: {
        path: string;
        offset: number;
        length: number;
      }) =>
        this.file(path)
          .subarray(offset, offset + length)
          .toString('base64'),
      read_file_chunks: ({
        path,
        offset,
        count,
      }: {
        path: string;
        offset: number;
        count: number;
      }) => {
        const bytes = this.file(path);
        const out: string[] = [];
        for (let i = 0; i < count && offset + i * CHUNK_BYTES < bytes.length; i++) {
          const at = offset + i * CHUNK_BYTES;
          out.push(bytes.subarray(at, at + CHUNK_BYTES).toString('base64'));
        }
        return out;
      },
      file_sha256: ({ path }: { path: string }) => sha256(this.file(path)),
      list_tree: ({ path }: { path: string }) => ({
        files: [...this.files]
          .filter(([p]) => p.startsWith(`${path}/`))
          .map(([p, bytes]) => ({
            relPath: p.slice(path.length + 1),
            path: p,
            size: bytes.length,
          })),
        truncated: false,
      }),
      get_downloads_dir: DOWNLOADS,
      save_file: ({ path, data }: { path: string; data: number[] }) => {
        this.saved.set(path, Buffer.from(data));
        return null;
      },
      file_part_open: ({ size }: { size: number }) => {
        const partId = `part${(this.nextPart += 1)}`;
        this.parts.set(partId, { size, bytes: Buffer.alloc(0) });
        return { partId, length: 0 };
      },
      file_part_append: ({
        partId,
        offset,
        data,
      }: {
        partId: string;
        offset: number;
        data: string[];
      }) => {
        const part = this.parts.get(partId);
        if (!part) throw new Error('no such partial file');
        if (offset > part.bytes.length) throw new Error('offset past the end');
        // As strict as the core: every text alone is padded base64 of the standard alphabet.
        if (data.some((d) => d.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(d))) {
          throw new Error('invalid args `data` for command `file_part_append`: not base64');
        }
        const added = Buffer.concat(data.map((d) => Buffer.from(d, 'base64')));
        part.bytes = Buffer.concat([part.bytes.subarray(0, offset), added]);
        if (part.bytes.length > part.size) throw new Error('past the size');
        return { length: part.bytes.length };
      },
      file_part_finish: ({
        partId,
        path,
        sha256: hash,
      }: {
        partId: string;
        path: string;
        sha256: string;
      }) => {
        const part = this.parts.get(partId);
        if (!part || part.bytes.length !== part.size) throw new Error('length mismatch');
        this.parts.delete(partId);
        if (hash && hash !== sha256(part.bytes)) throw new Error('hash mismatch');
        this.saved.set(path, part.bytes);
        return { path, sha256: sha256(part.bytes) };
      },
      file_part_discard: ({ partId }: { partId: string }) => {
        this.parts.delete(partId);
        this.discarded.push(partId);
        return null;
      },
      db_add_message: true,
      db_index_message: null,
      file_part_list: () =>
        [...this.parts].map(([partId, part]) => ({
          partId,
          length: part.bytes.length,
          size: part.size,
          meta: {},
        })),
      // Each side's journal, told apart by whose transfers it holds.
      db_get_app_setting: () => this.journals.get(this.reading) ?? null,
      db_set_app_setting: ({ value }: { value: string }) => {
        const peers = (JSON.parse(value) as { transfers: { peerId: string }[] }).transfers;
        const owner = peers[0]?.peerId === ALICE ? BOB : ALICE;
        this.journals.set(owner, value);
        return null;
      },
    });
  }

  file(path: string): Buffer {
    const bytes = this.files.get(path);
    if (!bytes) throw new Error(`no such file: ${path}`);
    return bytes;
  }
}

function sha256(bytes: Buffer): string {
  return createHash('sha256').update(bytes).digest('hex');
}

function randomBytes(size: number, seed = 1): Buffer {
  const out = Buffer.alloc(size);
  let x = seed;
  for (let i = 0; i < size; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

interface Side {
  readonly started: Promise<void>;
  readonly manager: FileTransferManager;
  readonly handlers: PeerMessageRoutes<FeatureContext>;
  readonly context: FeatureContext;
  readonly messages: MessageStore;
  readonly sent: { type: string; [field: string]: unknown }[];
}

/**
 * Two managers whose messages reach each other through the routes' checks, one task later,
 * in order, while the link is up.
 */
function pair() {
  const disk = new FakeDisk();
  let up = true;
  /** The link drops once this many chunks went over it. */
  let chunksLeft = Infinity;
  const queue: (() => Promise<void>)[] = [];
  let draining: Promise<void> = Promise.resolve();
  const sides = new Map<string, Side>();
  const make = (local: string, remote: string): Side => {
    const messages = new MessageStore({ scheduleIdle: () => {} });
    const files = createFiles({ messages });
    const manager = files.manager;
    const sent: Side['sent'] = [];
    const deliver = (message: OutgoingPeerMessage): boolean => {
      if (!up) return false;
      if (message.type === 'file-chunk' && (chunksLeft -= 1) < 0) {
        up = false;
        return false;
      }
      const fields = JSON.parse(JSON.stringify(message)) as Record<string, unknown>;
      sent.push(fields as Side['sent'][number]);
      queue.push(async () => {
        const target = sides.get(remote)!;
        const route = target.handlers[fields.type as string];
        const checked = route?.check(fields, local);
        if (!checked?.ok) return;
        await route?.handle?.(target.context, local, checked.message, {
          peerId: local,
          deviceId: '',
        });
      });
      draining = draining.then(async () => {
        while (queue.length > 0) await queue.shift()!();
      });
      return true;
    };
    const context = {
      localPeerId: local,
      identity: {
        public_key: local,
        fingerprint: '',
        display_name: local === ALICE ? 'alice' : 'bob',
      },
      connMgr: { isOpen: () => up },
      sendToPeer: (_peer: string, message: OutgoingPeerMessage) => deliver(message),
      sendToSession: (_address: unknown, message: OutgoingPeerMessage) => deliver(message),
      sessionAt: () => (up ? { waitForBufferedAmountLow: async () => {} } : undefined),
    } as unknown as FeatureContext;
    const started = manager.start(context);
    return { manager, messages, sent, handlers: files.feature.handlers, context, started };
  };
  sides.set(ALICE, make(ALICE, BOB));
  sides.set(BOB, make(BOB, ALICE));
  const started = Promise.all([...sides.values()].map((side) => side.started));
  return {
    started,
    /** Bob's application stops and starts again on the same disk. */
    async restartBob(): Promise<Side> {
      sides.get(BOB)!.manager.stop();
      await new Promise((resolve) => setTimeout(resolve, 0));
      disk.reading = BOB;
      const side = make(BOB, ALICE);
      sides.set(BOB, side);
      await side.started;
      return side;
    },
    disk,
    alice: sides.get(ALICE)!,
    bob: sides.get(BOB)!,
    settle: async () => {
      for (let i = 0; i < 50; i++) {
        await draining;
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    },
    setUp(value: boolean) {
      up = value;
    },
    dropAfterChunks(count: number) {
      chunksLeft = count;
    },
  };
}

const record = (side: Side, peer: string, direction: 'send' | 'receive'): TransferRecord =>
  side.manager.store.all().find((r) => r.peerId === peer && r.direction === direction)!;

describe('FileTransferManager', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'info').mockImplementation(() => {});
  });
  afterEach(() => {
    setTransport(null);
    vi.restoreAllMocks();
  });

  it('offers, streams in order to a partial file and saves it under its checked hash', async () => {
    const { disk, alice, bob, settle, started } = pair();
    await started;
    const bytes = randomBytes(5 * CHUNK_BYTES + 123);
    disk.files.set('/home/alice/report.pdf', bytes);
    expect(await alice.manager.sendFile(BOB, '/home/alice/report.pdf')).toBeNull();
    await settle();
    const offer = bob.manager.store.getSnapshot().offers[0]!;
    expect(offer).toMatchObject({
      fileName: 'report.pdf',
      fileSize: bytes.length,
      sha256: sha256(bytes),
    });
    // Both conversations hold the offer's record.
    expect(bob.messages.allMessages()[0]?.messageType).toBe('file-offer');
    expect(await bob.manager.accept(ALICE, offer.fileId)).toBeNull();
    await settle();
    expect(disk.saved.get(`${DOWNLOADS}/report.pdf`)?.equals(bytes)).toBe(true);
    expect(record(bob, ALICE, 'receive')).toMatchObject({ status: 'complete', progress: 1 });
    expect(record(alice, BOB, 'send')).toMatchObject({ status: 'complete', progress: 1 });
    const chunks = alice.sent.filter((m) => m.type === 'file-chunk');
    expect(chunks.map((c) => c.chunkIndex)).toEqual([0, 1, 2, 3, 4, 5]);
  });

  it.each([
    ['a chunk out of order', { chunkIndex: 1 }],
    ['a chunk of the wrong size', { data: Buffer.alloc(10).toString('base64') }],
    ['a chunk that is not base64', { data: '!!!!' }],
    ['a chunk of the right length that is not base64', { data: '!'.repeat(87_384) }],
    ['another chunk count', { totalChunks: 9 }],
  ])('fails the receive on %s, deletes the partial and tells the sender', async (_name, change) => {
    const { disk, alice, bob, settle, started } = pair();
    await started;
    disk.files.set('/s/f.bin', randomBytes(3 * CHUNK_BYTES));
    await alice.manager.sendFile(BOB, '/s/f.bin');
    await settle();
    const { fileId } = bob.manager.store.getSnapshot().offers[0]!;
    await bob.manager.accept(ALICE, fileId);
    // The forged chunk arrives before the stream's first.
    await bob.manager.onChunk(ALICE, {
      type: 'file-chunk',
      fileId,
      chunkIndex: 0,
      totalChunks: 3,
      data: randomBytes(CHUNK_BYTES).toString('base64'),
      ...change,
    });
    await settle();
    expect(record(bob, ALICE, 'receive').status).toBe('error');
    expect(disk.parts.size).toBe(0);
    expect(bob.sent.at(-1)).toMatchObject({ type: 'file-cancel', fileId, reason: 'failed' });
    expect([...disk.saved.keys()]).toEqual([]);
  });

  it('takes no chunk of a transfer from another peer', async () => {
    const { disk, alice, bob, settle, started } = pair();
    await started;
    disk.files.set('/s/f.bin', randomBytes(100));
    await alice.manager.sendFile(BOB, '/s/f.bin');
    await settle();
    const { fileId } = bob.manager.store.getSnapshot().offers[0]!;
    await bob.manager.onChunk('c'.repeat(64), {
      type: 'file-chunk',
      fileId,
      chunkIndex: 0,
      totalChunks: 1,
      data: randomBytes(100).toString('base64'),
    });
    expect(disk.parts.size).toBe(0);
    expect(bob.manager.store.all()).toEqual([]);
  });

  it('declining tells the sender and leaves nothing on disk', async () => {
    const { disk, alice, bob, settle, started } = pair();
    await started;
    disk.files.set('/s/f.bin', randomBytes(100));
    await alice.manager.sendFile(BOB, '/s/f.bin');
    await settle();
    bob.manager.decline(ALICE, bob.manager.store.getSnapshot().offers[0]!.fileId);
    await settle();
    expect(record(alice, BOB, 'send')).toMatchObject({ status: 'declined' });
    expect(bob.manager.store.getSnapshot().offers).toEqual([]);
    expect(disk.parts.size + disk.saved.size).toBe(0);
  });

  it('a cancel from the sender mid-stream ends the receive and deletes its partial', async () => {
    const { disk, alice, bob, settle, started } = pair();
    await started;
    disk.files.set('/s/big.bin', randomBytes(40 * CHUNK_BYTES));
    await alice.manager.sendFile(BOB, '/s/big.bin');
    await settle();
    const { fileId } = bob.manager.store.getSnapshot().offers[0]!;
    await bob.manager.accept(ALICE, fileId);
    await new Promise((resolve) => setTimeout(resolve, 0));
    await alice.manager.cancel(transferKey(BOB, 'send', fileId));
    await settle();
    expect(record(bob, ALICE, 'receive')).toMatchObject({ status: 'cancelled' });
    expect(record(alice, BOB, 'send')).toMatchObject({ status: 'cancelled' });
    expect(disk.parts.size).toBe(0);
    expect(disk.saved.size).toBe(0);
  });

  it('resumes an interrupted receive from the chunks held', async () => {
    const { disk, alice, bob, settle, setUp, dropAfterChunks, started } = pair();
    await started;
    const bytes = randomBytes(20 * CHUNK_BYTES + 7);
    disk.files.set('/s/movie.mkv', bytes);
    await alice.manager.sendFile(BOB, '/s/movie.mkv');
    await settle();
    const { fileId } = bob.manager.store.getSnapshot().offers[0]!;
    dropAfterChunks(7);
    await bob.manager.accept(ALICE, fileId);
    await settle();
    bob.manager.onPeerGone(ALICE);
    alice.manager.onPeerGone(BOB);
    await settle();
    const held = record(bob, ALICE, 'receive').receivedChunks;
    expect(record(bob, ALICE, 'receive').status).toBe('interrupted');
    expect(held).toBe(7);
    expect(record(bob, ALICE, 'receive').progress).toBeCloseTo(7 / 21);
    const sentBefore = alice.sent.filter((m) => m.type === 'file-chunk').length;
    dropAfterChunks(Infinity);
    setUp(true);
    bob.manager.onPeerBack(ALICE);
    await settle();
    expect(disk.saved.get(`${DOWNLOADS}/movie.mkv`)?.equals(bytes)).toBe(true);
    const resent = alice.sent.filter((m) => m.type === 'file-chunk').slice(sentBefore);
    expect(resent[0]?.chunkIndex).toBe(held);
    expect(resent.length).toBe(21 - held);
  });

  it('goes on after the receiver restarts, from the chunks its partial file holds', async () => {
    const { disk, alice, bob, settle, setUp, dropAfterChunks, restartBob, started } = pair();
    await started;
    const bytes = randomBytes(20 * CHUNK_BYTES + 7);
    disk.files.set('/s/movie.mkv', bytes);
    await alice.manager.sendFile(BOB, '/s/movie.mkv');
    await settle();
    dropAfterChunks(7);
    await bob.manager.accept(ALICE, bob.manager.store.getSnapshot().offers[0]!.fileId);
    await settle();
    bob.manager.onPeerGone(ALICE);
    alice.manager.onPeerGone(BOB);
    await settle();
    const again = await restartBob();
    expect(again.manager.store.all()[0]).toMatchObject({
      status: 'interrupted',
      receivedChunks: 7,
    });
    const sentBefore = alice.sent.filter((m) => m.type === 'file-chunk').length;
    dropAfterChunks(Infinity);
    setUp(true);
    again.manager.onPeerBack(ALICE);
    await settle();
    expect(disk.saved.get(`${DOWNLOADS}/movie.mkv`)?.equals(bytes)).toBe(true);
    expect(alice.sent.filter((m) => m.type === 'file-chunk').length - sentBefore).toBe(14);
  });

  it('stops a stream whose file changed since the offer', async () => {
    const { disk, alice, bob, settle, started } = pair();
    await started;
    disk.files.set('/s/f.bin', randomBytes(3 * CHUNK_BYTES, 1));
    await alice.manager.sendFile(BOB, '/s/f.bin');
    await settle();
    disk.files.set('/s/f.bin', randomBytes(3 * CHUNK_BYTES, 2));
    await bob.manager.accept(ALICE, bob.manager.store.getSnapshot().offers[0]!.fileId);
    await settle();
    expect(alice.sent.some((m) => m.type === 'file-chunk')).toBe(false);
    expect(record(bob, ALICE, 'receive').status).toBe('error');
    expect(disk.parts.size).toBe(0);
  });

  it('downloads a folder a few files at a time into its own folder, leaving out unsafe entries', async () => {
    const { disk, alice, bob, settle, started } = pair();
    await started;
    const tree: Record<string, Buffer> = {};
    for (let i = 0; i < 7; i++) tree[`docs/f${i}.txt`] = randomBytes(1000 + i, i + 1);
    tree['docs/sub/deep.txt'] = randomBytes(5000, 9);
    tree['docs/empty.txt'] = Buffer.alloc(0);
    for (const [rel, bytes] of Object.entries(tree)) disk.files.set(`/src/${rel}`, bytes);
    expect(await alice.manager.sendFolder(BOB, '/src/docs')).toBeNull();
    await settle();
    // A forged entry that would leave the folder is not listed.
    await bob.manager.onDirOffer(ALICE, {
      type: 'dir-offer',
      dirId: 'forged',
      dirName: 'x',
      files: [
        { name: '../../etc/passwd', size: 10 },
        { name: 'ok.txt', size: 1 },
      ],
    });
    const [offer, forged] = bob.manager.store.getSnapshot().dirOffers;
    expect(forged?.files.map((f) => f.name)).toEqual(['ok.txt']);
    bob.manager.downloadAll(ALICE, offer!.dirId);
    expect(bob.sent.filter((m) => m.type === 'file-request')).toHaveLength(4);
    await vi.waitFor(async () => {
      await settle();
      expect(disk.saved.size).toBe(9);
    }, 10_000);
    for (const [rel, bytes] of Object.entries(tree)) {
      expect(disk.saved.get(`${DOWNLOADS}/${rel}`)?.equals(bytes)).toBe(true);
    }
    const requests = bob.sent.filter((m) => m.type === 'file-request');
    expect(requests).toHaveLength(8);
    expect(bob.manager.store.getSnapshot().offers).toEqual([]);
  });

  it('downloads one file of a folder on request, once, into the folder', async () => {
    const { disk, alice, bob, settle, started } = pair();
    await started;
    disk.files.set('/src/docs/a.txt', randomBytes(3000, 1));
    disk.files.set('/src/docs/sub/b.txt', randomBytes(70_000, 2));
    disk.files.set('/src/docs/none.txt', Buffer.alloc(0));
    expect(await alice.manager.sendFolder(BOB, '/src/docs')).toBeNull();
    await settle();
    const { dirId } = bob.manager.store.getSnapshot().dirOffers[0]!;
    bob.manager.downloadOne(ALICE, dirId, 'sub/b.txt');
    bob.manager.downloadOne(ALICE, dirId, 'sub/b.txt');
    bob.manager.downloadOne(ALICE, dirId, 'none.txt');
    bob.manager.downloadOne(ALICE, dirId, 'not-listed.txt');
    await vi.waitFor(async () => {
      await settle();
      expect([...disk.saved.keys()].sort()).toEqual([
        `${DOWNLOADS}/docs/none.txt`,
        `${DOWNLOADS}/docs/sub/b.txt`,
      ]);
    }, 10_000);
    expect(
      disk.saved.get(`${DOWNLOADS}/docs/sub/b.txt`)?.equals(disk.files.get('/src/docs/sub/b.txt')!),
    ).toBe(true);
    expect(bob.sent.filter((m) => m.type === 'file-request').map((m) => m.fileName)).toEqual([
      'sub/b.txt',
    ]);
    // Accepted without asking: no offer waits on the user.
    expect(bob.manager.store.getSnapshot().offers).toEqual([]);
  });

  it('refuses what a peer sends beyond its bounds', async () => {
    const { bob, started } = pair();
    await started;
    const offer = (fileId: string, more = {}) => ({
      type: 'file-offer' as const,
      fileId,
      fileName: 'x.bin',
      fileSize: 10,
      ...more,
    });
    for (let i = 0; i < 25; i++) bob.manager.onOffer(ALICE, offer(`id${i}`));
    expect(bob.manager.store.getSnapshot().offers).toHaveLength(20);
    bob.manager.onOffer(ALICE, offer('id0'));
    bob.manager.onOffer(ALICE, offer('big', { fileSize: 209_715_201 }));
    expect(bob.manager.store.getSnapshot().offers).toHaveLength(20);
    expect(await bob.manager.accept('c'.repeat(64), 'id0')).toBe('the offer is gone');
  });

  it('sends no empty file', async () => {
    const { disk, alice, started } = pair();
    await started;
    disk.files.set('/s/empty', Buffer.alloc(0));
    expect(await alice.manager.sendFile(BOB, '/s/empty')).toBe('empty files are not sent');
  });
});

describe('received names', () => {
  it.each([
    ['../../x', 'x'],
    ['..', 'download'],
    ['a..b', 'a..b'],
    ['dir/', 'download'],
    ['.bashrc', '_bashrc'],
    ['C:\\evil\\run.exe', 'run.exe'],
    ['in\u0000voice.pdf', 'in_voice.pdf'],
    ['report\u202Efdp.exe', 'report_fdp.exe'],
    [`${'n'.repeat(300)}.tar`, `${'n'.repeat(196)}.tar`],
    [`${'é'.repeat(150)}.txt`, `${'é'.repeat(98)}.txt`],
  ])('%j is saved as %j', (offered, saved) => {
    expect(safeFileName(offered)).toBe(saved);
  });

  it.each([
    ['a/b/c.txt', ['a', 'b', 'c.txt']],
    ['a/../../x', null],
    ['/etc/passwd', null],
    ['C:\\x', null],
    ['a//b', null],
    ['.hidden/x', ['_hidden', 'x']],
  ])('folder path %j', (relPath, parts) => {
    expect(safeRelativePath(relPath)).toEqual(parts);
  });

  it('reads base64 lengths', () => {
    expect(base64Bytes(Buffer.alloc(65536).toString('base64'))).toBe(65536);
    expect(base64Bytes(Buffer.alloc(5).toString('base64'))).toBe(5);
    expect(base64Bytes('abc')).toBe(-1);
    expect(base64Bytes('ab=c')).toBe(-1);
    expect(base64Bytes('a===')).toBe(-1);
  });
});
