// File transfer as a user meets it: the composer's attach and share controls, the offer cards
// with their bars, the folder list; and on disk, the files a host saved in its downloads
// folder (HOME/Desktop of a home of its own), their hashes and trees, and a count of the
// chunks a page sent.
import { createHash, randomBytes } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { lstat, mkdir, open, readdir, readFile } from 'node:fs/promises';
import { join, relative } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import {
  contactButton,
  conversation,
  messageRows,
  PEER_TIMEOUT_MS,
  type Peer,
} from './conversation.js';
import type { HeadlessHost, HostOptions } from './headlessHost.js';
import type { Scene } from './scene.js';
import { createIdentity } from './screens.js';

/** The CRC-32 of PNG chunks (the zlib polynomial). */
function crc32(bytes: Uint8Array): number {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

function pngChunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** An opaque RGB PNG of that size, a gradient with noise so that it is not trivial. */
export function pngImage(width: number, height: number): Buffer {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8-bit RGB, no interlace
  const noise = randomBytes(width * height);
  const rows = Buffer.alloc(height * (1 + 3 * width));
  for (let y = 0; y < height; y++) {
    const row = y * (1 + 3 * width);
    for (let x = 0; x < width; x++) {
      const at = row + 1 + 3 * x;
      rows[at] = (x * 255) / width;
      rows[at + 1] = (y * 255) / height;
      rows[at + 2] = noise[y * width + x] ?? 0;
    }
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', deflateSync(rows)),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

/** The folder where the core keeps files still arriving, inside the downloads folder. */
export const PARTIAL_DIR = '.kelvoran-partial';

/** A peer whose host has a home, and so a downloads folder, of its own. */
export interface FilePeer extends Peer {
  host: HeadlessHost;
  readonly dataDir: string;
  readonly downloads: string;
  /** Options the host was started with, to start it again the same way. */
  readonly hostOptions: HostOptions;
}

/**
 * Like `startPeer`, with the host on a home of its own (`home`, or a fresh one) and answers to
 * its dialogs; `beforeOpening` runs on the page before it loads the application.
 */
export async function startFilePeer(
  scene: Scene,
  name: string,
  password: string,
  {
    home,
    cwd,
    dialogAnswers = [],
    beforeOpening,
  }: {
    home?: string;
    cwd?: string;
    dialogAnswers?: unknown[];
    beforeOpening?: (page: Page) => Promise<void>;
  } = {},
): Promise<FilePeer> {
  const ownHome = home ?? join(await scene.tempDir(), 'home');
  const downloads = join(ownHome, 'Desktop');
  await mkdir(downloads, { recursive: true });
  const hostOptions: HostOptions = {
    env: { HOME: ownHome },
    ...(cwd ? { cwd } : {}),
    extraArgs: ['--dialog-answers', JSON.stringify(dialogAnswers)],
  };
  const dataDir = await scene.tempDir();
  const host = await scene.host(`host ${name}`, dataDir, hostOptions);
  const page = await scene.page(name);
  await beforeOpening?.(page);
  await page.goto(host.url);
  await createIdentity(page, name, password);
  const { public_key } = await host.invoke<{ public_key: string }>('get_identity_info');
  return { name, host, page, peerId: public_key, dataDir, downloads, hostOptions };
}

/** Opens the direct conversation with `other` from the sidebar. */
export async function openConversation(page: Page, otherPeerId: string): Promise<void> {
  await contactButton(page, otherPeerId).click();
  await conversation(page).waitFor();
}

/** The card of an offer of `name` ("sent a file: NAME" or "offers a file: NAME"). */
export function fileCard(page: Page, name: string | RegExp): Locator {
  const text =
    typeof name === 'string' ? `a file: ${name}` : new RegExp(`a file: ${name.source}`, 's');
  return messageRows(page).filter({ hasText: text });
}

/** The card of a folder `peerName` offered, with its file list and "download all". */
export function folderCard(page: Page, peerName: string, dirName: string): Locator {
  return page
    .getByRole('region', { name: `Files with ${peerName}`, exact: true })
    .locator('div')
    .filter({ hasText: `${peerName} shares directory: ${dirName}/` })
    .filter({ has: page.getByRole('list') });
}

/** The bar of a card or list row, known by its label ("done", "42%", "cancelled"...). */
export function bar(scope: Locator, label: string | RegExp): Locator {
  return scope.getByRole('progressbar', { name: label, exact: typeof label === 'string' });
}

/**
 * Stages the files the host's next dialog answer names and offers them; fails with the
 * refusal the composer shows, if any.
 */
export async function attachAndSend(page: Page, count: number): Promise<void> {
  await page.bringToFront();
  const view = conversation(page);
  await view.getByRole('button', { name: 'Attach files', exact: true }).click();
  const send = view.getByRole('button', {
    name: `send ${count} file${count > 1 ? 's' : ''}`,
    exact: true,
  });
  await send.click();
  // The chips go once every file was offered or refused.
  await send.waitFor({ state: 'detached', timeout: PEER_TIMEOUT_MS });
  const refusals = await view.getByRole('alert').allInnerTexts();
  if (refusals.length > 0) throw new Error(`offer refused: ${refusals.join('; ')}`);
}

/** Writes `bytes` random bytes to `path`; answers their SHA-256, hex. */
export async function writeRandomFile(path: string, bytes: number): Promise<string> {
  const hash = createHash('sha256');
  const file = await open(path, 'w');
  try {
    for (let written = 0; written < bytes;) {
      const block = randomBytes(Math.min(8 * 1024 * 1024, bytes - written));
      hash.update(block);
      await file.write(block);
      written += block.length;
    }
  } finally {
    await file.close();
  }
  return hash.digest('hex');
}

export async function sha256OfFile(path: string): Promise<string> {
  const hash = createHash('sha256');
  for await (const block of createReadStream(path)) hash.update(block as Buffer);
  return hash.digest('hex');
}

/**
 * Every entry under `root`, by path relative to it ("dir/" for folders), with the SHA-256 of
 * each file's bytes; `skip` leaves out folders (relative paths) and what is in them.
 */
export async function treeOf(
  root: string,
  skip: readonly string[] = [],
): Promise<Map<string, string>> {
  const tree = new Map<string, string>();
  const walk = async (dir: string): Promise<void> => {
    for (const entry of await readdir(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      const rel = relative(root, path);
      if (skip.includes(rel)) continue;
      if (entry.isDirectory()) {
        tree.set(`${rel}/`, '');
        await walk(path);
      } else {
        const info = await lstat(path);
        tree.set(rel, info.isFile() ? hashOf(await readFile(path)) : `(${info.mode.toString(8)})`);
      }
    }
  };
  await walk(root);
  return tree;
}

export function hashOf(bytes: Uint8Array): string {
  return createHash('sha256').update(bytes).digest('hex');
}

/** The partial files waiting in a downloads folder. */
export async function partialsIn(downloads: string): Promise<string[]> {
  try {
    return (await readdir(join(downloads, PARTIAL_DIR))).filter((name) => name.endsWith('.part'));
  } catch {
    return [];
  }
}

/** Waits until `check` holds, polling; fails with `what` and the last value when it does not. */
export async function eventually<T>(
  read: () => Promise<T>,
  check: (value: T) => boolean,
  what: string,
  timeoutMs = 20_000,
): Promise<T> {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (check(value)) return value;
    if (Date.now() > until) throw new Error(`${what}: still ${JSON.stringify(value)}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

// ---- the chunks a page sends ----

declare global {
  interface Window {
    /** Every `file-chunk` the page sent on a data channel: its transfer ID and index. */
    __fileChunkSends?: [string, number][];
  }
}

/**
 * Counts, from the first script of every document of `page` on, the `file-chunk` texts it
 * sends on any data channel. Read back with `chunkSends`.
 */
export async function countChunkSends(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const sends: [string, number][] = [];
    window.__fileChunkSends = sends;
    // A matched part of a text may keep the whole text alive (V8 slices share their parent):
    // kept IDs are fresh copies, else every chunk sent would stay in memory.
    // (No named helper here: the page has no `__name` for the transpiler's naming.)
    const ids = new Map<string, string>();
    const send = RTCDataChannel.prototype.send;
    RTCDataChannel.prototype.send = function (this: RTCDataChannel, data: never) {
      const text = data as unknown;
      if (typeof text === 'string' && text.startsWith('{"type":"file-chunk"')) {
        // The head names the transfer and the index; the rest is the chunk's data.
        const head = /"fileId":"([^"]*)","chunkIndex":(\d+)/.exec(text.slice(0, 400));
        if (head) {
          let id = ids.get(head[1]!);
          if (id === undefined) {
            id = [...head[1]!].join('');
            ids.set(id, id);
          }
          sends.push([id, Number(head[2])]);
        } else {
          const parsed = JSON.parse(text) as { fileId: string; chunkIndex: number };
          sends.push([parsed.fileId, parsed.chunkIndex]);
        }
      }
      return send.call(this, data);
    };
  });
}

/** The chunks the page has sent so far, oldest first. */
export function chunkSends(page: Page): Promise<[string, number][]> {
  return page.evaluate(() => [...(window.__fileChunkSends ?? [])]);
}
