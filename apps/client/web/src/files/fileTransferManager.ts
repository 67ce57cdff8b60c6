// Files between two peers over their session: offers, acceptance, chunks streamed from the
// sender's disk to a partial file on the receiver's, resumption after a lost session or a
// restart, folders, and the end of a transfer by either side (`file-cancel`).
//
// Every transfer is keyed by peer, direction and ID, so a peer can touch only its own. A
// receive takes chunks only while "transferring" and only in order; the sender streams one
// transfer at a time on the session that accepted it and waits for the channel to drain. No
// JavaScript string ever holds a whole file: chunks go to the core in batches, which checks
// the size and SHA-256 before the file takes its name.

import { invoke } from '../lib/bridge';
import { createLogger } from '../lib/logger';
import type { MessageStore } from '../messaging/messageStore';
import { ulid } from '../messaging/ulid';
import type { FeatureContext } from '../network/networkFeature';
import type { SessionAddress } from '../network/sessionAddress';
import type {
  DirOfferPeerMessage,
  FileAcceptPeerMessage,
  FileCancelPeerMessage,
  FileCancelReason,
  FileChunkPeerMessage,
  FileOfferPeerMessage,
  FileRequestPeerMessage,
  ResumeAcceptPeerMessage,
  ResumeRejectPeerMessage,
  ResumeTransferPeerMessage,
} from './fileMessages';
import { safeFileName, safeRelativePath } from './fileNames';
import { fileFingerprint } from './fingerprint';
import { loadJournal, saveJournal, SOURCE_KEPT_MS, type JournalState } from './transferJournal';
import {
  CHUNK_BYTES,
  CHUNKS_PER_APPEND,
  CHUNKS_PER_READ,
  DIR_DOWNLOADS_AT_ONCE,
  MAX_CHUNK_DATA_CHARS,
  MAX_DIR_FILES,
  MAX_DIR_OFFERS_PER_PEER,
  MAX_FILE_BYTES,
  MAX_IN_FLIGHT,
  MAX_IN_FLIGHT_BYTES,
  MAX_OFFERED_NAME_CHARS,
  MAX_OFFERS_PER_PEER,
  MAX_WAITING_BYTES,
  PACE_CHUNKS,
  PACE_MS,
  SEND_QUEUE_HIGH,
  SEND_QUEUE_LOW,
  STALL_MS,
  chunkBytes,
  chunkCount,
} from './transferLimits';
import {
  isInFlight,
  keyOf,
  transferKey,
  TransferStore,
  type DirOffer,
  type IncomingOffer,
  type TransferRecord,
} from './transferStore';

const log = createLogger('file');

/** Transfers are written to the journal at most this often. */
const JOURNAL_SAVE_MS = 1000;

/**
 * The decoded length of a base64 text, or -1 when its length or padding cannot be base64. The
 * alphabet is left to the core, which decodes every text on its own and refuses the append
 * (failing the transfer) at the first wrong character: checking each character here as well
 * cost a receiver a seventh of its time.
 */
export function base64Bytes(data: string): number {
  if (data.length % 4 !== 0) return -1;
  const padAt = data.indexOf('=');
  const padding = padAt === -1 ? 0 : data.length - padAt;
  if (padding > 2 || (padding === 2 && data[data.length - 1] !== '=')) return -1;
  return (data.length / 4) * 3 - padding;
}

/** A receive under way: where its chunks go and how far they got. */
interface Receiver {
  readonly key: string;
  readonly partId: string;
  /** The next chunk index taken. */
  next: number;
  /** Chunks taken and not yet written. */
  batch: string[];
  waitingBytes: number;
  /** The writes so far, in order. */
  writing: Promise<void>;
  stall: ReturnType<typeof setTimeout> | null;
  failed: boolean;
}

/** A send under way: the session it streams on. */
interface Stream {
  readonly origin: SessionAddress;
  stopped: boolean;
}

/** What this side offered: the source of each file, by transfer and by folder. */
interface FolderSource {
  readonly peerId: string;
  readonly files: ReadonlyMap<string, string>;
}

export interface FileTransferDeps {
  readonly messages: MessageStore;
  readonly now?: () => number;
}

export class FileTransferManager {
  readonly store = new TransferStore();
  private context: FeatureContext | null = null;
  private offers: IncomingOffer[] = [];
  private dirOffers: DirOffer[] = [];
  private readonly receivers = new Map<string, Receiver>();
  private readonly streams = new Map<string, Stream>();
  private readonly folders = new Map<string, FolderSource>();
  private readonly now: () => number;

  constructor(private readonly deps: FileTransferDeps) {
    this.now = deps.now ?? Date.now;
  }

  /** Takes up the journal of the last run, then keeps it as transfers change. */
  async start(context: FeatureContext): Promise<void> {
    this.context = context;
    await this.restore();
    this.unsubscribe = this.store.subscribe(() => this.scheduleSave());
  }

  stop(): void {
    for (const receiver of this.receivers.values()) {
      this.clearStall(receiver);
      this.flush(receiver);
    }
    for (const stream of this.streams.values()) stream.stopped = true;
    this.store.stop();
    this.unsubscribe?.();
    if (this.saveTimer !== null) {
      clearTimeout(this.saveTimer);
      this.saveTimer = null;
      void saveJournal(this.journalState());
    }
  }

  // ---- the journal ----

  private unsubscribe: (() => void) | null = null;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;

  private scheduleSave(): void {
    this.saveTimer ??= setTimeout(() => {
      this.saveTimer = null;
      void saveJournal(this.journalState());
    }, JOURNAL_SAVE_MS);
  }

  private journalState(): JournalState {
    return {
      transfers: this.store.all(),
      offers: this.offers,
      dirOffers: this.dirOffers,
      folders: [...this.folders].map(([dirId, folder]) => ({
        dirId,
        peerId: folder.peerId,
        files: [...folder.files],
      })),
    };
  }

  /**
   * Cards come back in their last state. A receive that was under way goes on from the whole
   * chunks its partial holds, once its peer is back; one whose partial is gone failed. A send
   * is served for a day after its last chunk. Partials no receive owns are deleted.
   */
  private async restore(): Promise<void> {
    const [journal, partials] = await Promise.all([
      loadJournal(),
      invoke('file_part_list').catch((error: unknown) => {
        log.warn('failed to list partial files:', error);
        return null;
      }),
    ]);
    const lengths = new Map((partials ?? []).map((p) => [p.partId, p.length]));
    const now = this.now();
    const records = journal.transfers.map((record): TransferRecord => {
      if (!this.isOpenEnded(record)) return record;
      const stopped = { ...record, status: 'interrupted' as const, rate: 0 };
      if (record.direction === 'send') {
        const last = record.lastChunkAt;
        if (last !== undefined && now - last > SOURCE_KEPT_MS) {
          return { ...stopped, status: 'error', reason: 'the offer expired' };
        }
        return record.status === 'pending' ? record : stopped;
      }
      const length = record.partId === undefined ? undefined : lengths.get(record.partId);
      if (length === undefined) {
        return { ...stopped, status: 'error', reason: 'the partial file is gone' };
      }
      const held = Math.floor(length / CHUNK_BYTES);
      const key = keyOf(record);
      this.receivers.set(key, this.newReceiver(key, record.partId!, held));
      return { ...stopped, receivedChunks: held, progress: held / record.totalChunks };
    });
    if (records.length > 0) this.store.putAll(records);
    this.offers = [...journal.offers];
    this.store.setOffers(this.offers);
    this.setDirOffers([...journal.dirOffers]);
    for (const folder of journal.folders) {
      this.folders.set(folder.dirId, { peerId: folder.peerId, files: new Map(folder.files) });
    }
    if (partials === null) return;
    const owned = new Set([...this.receivers.values()].map((r) => r.partId));
    for (const part of partials) {
      if (owned.has(part.partId)) continue;
      await invoke('file_part_discard', { partId: part.partId }).catch(() => undefined);
    }
  }

  // ---- offering ----

  /** Offers one local file to a peer; answers the refusal to show, or null once offered. */
  async sendFile(peerId: string, path: string): Promise<string | null> {
    const entry = await this.entryOf(path);
    if (!entry) return `cannot read ${path}`;
    if (entry.size === 0) return 'empty files are not sent';
    if (entry.size > MAX_FILE_BYTES) {
      log.warn(`file too large to send (${entry.size} bytes)`);
      return 'file too large to send';
    }
    if (!this.allows(entry.size)) {
      log.warn('too many in-flight transfers — rejecting new send');
      return 'too many transfers under way';
    }
    const fileId = ulid(this.now());
    const { fileHash, sha256 } = await this.recordSend(peerId, fileId, path, entry);
    this.context?.sendToPeer(peerId, {
      type: 'file-offer',
      fileId,
      fileName: entry.name,
      fileSize: entry.size,
      sha256,
      fileHash,
    });
    this.addOfferRecord(fileId, entry.name, entry.size, this.context?.localPeerId ?? '', peerId);
    return null;
  }

  /** Offers the files of a local folder; answers the refusal to show, or null once offered. */
  async sendFolder(peerId: string, folderPath: string): Promise<string | null> {
    const tree = await invoke('list_tree', { path: folderPath, maxFiles: MAX_DIR_FILES + 1 });
    if (tree.truncated || tree.files.length > MAX_DIR_FILES) {
      log.warn(`dir offer too large (${tree.files.length} files)`);
      return `folders of more than ${MAX_DIR_FILES} files are not sent`;
    }
    const dirId = crypto.randomUUID();
    const dirName =
      folderPath
        .replace(/[/\\]+$/, '')
        .split(/[/\\]/)
        .pop() || 'folder';
    this.folders.set(dirId, {
      peerId,
      files: new Map(tree.files.map((file) => [file.relPath, file.path])),
    });
    const files = tree.files.map((file) => ({ name: file.relPath, size: file.size }));
    this.setDirOffers([...this.dirOffers, { dirId, dirName, files, peerId, direction: 'send' }]);
    this.context?.sendToPeer(peerId, { type: 'dir-offer', dirId, dirName, files });
    return null;
  }

  // ---- answering offers ----

  /** Accepts an incoming offer; needs the peer's session. Answers the refusal, or null. */
  async accept(fromPeerId: string, fileId: string): Promise<string | null> {
    const offer = this.offers.find((o) => o.fromPeerId === fromPeerId && o.fileId === fileId);
    if (!offer) return 'the offer is gone';
    if (!this.context?.connMgr.isOpen(fromPeerId)) return 'peer offline';
    if (!this.allows(offer.fileSize)) {
      log.warn('too many in-flight transfers — rejecting accept');
      return 'too many transfers under way';
    }
    this.removeOffer(offer);
    const key = transferKey(fromPeerId, 'receive', fileId);
    let partId: string;
    try {
      ({ partId } = await invoke('file_part_open', {
        size: offer.fileSize,
        meta: { fileId, peerId: fromPeerId, fileName: offer.fileName },
      }));
    } catch (error) {
      this.store.put(this.receiveRecord(offer, 'error', { reason: String(error) }));
      log.warn('cannot start receive:', error);
      return String(error);
    }
    this.store.put(this.receiveRecord(offer, 'transferring', { partId }));
    this.receivers.set(key, this.newReceiver(key, partId, 0));
    if (!this.context.sendToPeer(fromPeerId, { type: 'file-accept', fileId })) {
      await this.failReceive(key, 'peer offline');
      return 'peer offline';
    }
    return null;
  }

  /** Declines an incoming offer: the sender is told, nothing is kept. */
  decline(fromPeerId: string, fileId: string): void {
    const offer = this.offers.find((o) => o.fromPeerId === fromPeerId && o.fileId === fileId);
    if (!offer) return;
    this.removeOffer(offer);
    this.store.put(this.receiveRecord(offer, 'declined', { reason: 'declined' }));
    this.context?.sendToPeer(fromPeerId, { type: 'file-cancel', fileId, reason: 'declined' });
  }

  /** Ends a transfer from this side: the stream stops, a partial is deleted, the peer is told. */
  async cancel(key: string): Promise<void> {
    const record = this.store.get(key);
    if (!record || !this.isOpenEnded(record)) return;
    this.context?.sendToPeer(record.peerId, {
      type: 'file-cancel',
      fileId: record.fileId,
      reason: 'cancelled',
    });
    await this.end(record, 'cancelled', 'cancelled');
  }

  /** Asks for every file of a folder offer, a few at a time; empty files are made here. */
  downloadAll(peerId: string, dirId: string): void {
    const offer = this.dirOffers.find(
      (o) => o.peerId === peerId && o.dirId === dirId && o.direction === 'receive',
    );
    if (!offer || offer.downloading) return;
    this.setDirOffers(this.dirOffers.map((o) => (o === offer ? { ...o, downloading: true } : o)));
    void this.makeEmptyFiles(offer);
    this.requestMoreOf(offer);
  }

  /** Asks for one file of a folder offer; it lands where "download all" would put it. */
  downloadOne(peerId: string, dirId: string, name: string): void {
    const offer = this.dirOffers.find(
      (o) => o.peerId === peerId && o.dirId === dirId && o.direction === 'receive',
    );
    const file = offer?.files.find((f) => f.name === name);
    if (!offer || !file || offer.downloading || offer.wanted?.includes(name)) return;
    const wanted = { ...offer, wanted: [...(offer.wanted ?? []), name] };
    this.setDirOffers(this.dirOffers.map((o) => (o === offer ? wanted : o)));
    if (file.size === 0) {
      void this.makeEmptyFiles({ ...wanted, files: [file] });
      return;
    }
    if (this.requested.has(requestKey(wanted, name))) return;
    this.requested.add(requestKey(wanted, name));
    this.context?.sendToPeer(peerId, { type: 'file-request', dirId, fileName: name });
  }

  // ---- peer messages ----

  onOffer(from: string, message: FileOfferPeerMessage): void {
    const { fileId, fileName, fileSize } = message;
    if (fileSize > MAX_FILE_BYTES) {
      log.warn(`rejected incoming file offer (${fileSize} bytes)`);
      return;
    }
    if (fileName.length > MAX_OFFERED_NAME_CHARS) return;
    if (
      this.store.get(transferKey(from, 'receive', fileId)) ||
      this.offers.some((o) => o.fromPeerId === from && o.fileId === fileId)
    ) {
      log.warn(`rejected reused file ID ${fileId} from ${from.slice(0, 8)}`);
      return;
    }
    if (this.offers.filter((o) => o.fromPeerId === from).length >= MAX_OFFERS_PER_PEER) {
      log.warn(`rejected file offer from ${from.slice(0, 8)}: too many open offers`);
      return;
    }
    const offer: IncomingOffer = {
      fileId,
      fileName,
      fileSize,
      fromPeerId: from,
      ...(message.sha256 ? { sha256: message.sha256 } : {}),
      ...(message.fileHash ? { fileHash: message.fileHash } : {}),
      ...(message.dirId ? { dirId: message.dirId } : {}),
      ...(message.relPath ? { relPath: message.relPath } : {}),
    };
    const folder = this.folderWanting(offer);
    if (folder) {
      // A file this side asked for from a folder offer: taken without asking the user.
      this.offers = [...this.offers, offer];
      void this.accept(from, fileId).then(() => {
        if (folder.downloading) this.requestMoreOf(folder);
      });
      return;
    }
    if (!this.allows(fileSize)) {
      log.warn('too many in-flight transfers — rejecting offer');
      return;
    }
    this.offers = [...this.offers, offer];
    this.store.setOffers(this.offers);
    const local = this.context?.localPeerId;
    if (local) this.addOfferRecord(fileId, fileName, fileSize, from, local);
  }

  async onAccept(origin: SessionAddress, { fileId }: FileAcceptPeerMessage): Promise<void> {
    const key = transferKey(origin.peerId, 'send', fileId);
    const record = this.store.get(key);
    // Only a pending offer starts a stream; a repeated accept starts no second one.
    if (!record || record.status !== 'pending' || this.streams.has(key)) return;
    await this.stream(record, origin, 0);
  }

  async onChunk(from: string, message: FileChunkPeerMessage): Promise<void> {
    const key = transferKey(from, 'receive', message.fileId);
    const record = this.store.get(key);
    const receiver = this.receivers.get(key);
    if (!record || !receiver || record.status !== 'transferring' || receiver.failed) {
      log.warn(`rejected chunk for unknown transfer ${message.fileId}`);
      return;
    }
    const { chunkIndex, totalChunks, data } = message;
    if (data.length > MAX_CHUNK_DATA_CHARS) {
      await this.failReceive(key, `rejected oversized chunk data (${data.length} chars)`);
      return;
    }
    if (totalChunks !== record.totalChunks || chunkIndex !== receiver.next) {
      await this.failReceive(
        key,
        `rejected chunk out of order: index=${chunkIndex} total=${totalChunks}`,
      );
      return;
    }
    if (base64Bytes(data) !== chunkBytes(record.fileSize, chunkIndex)) {
      await this.failReceive(key, `rejected chunk of the wrong size: index=${chunkIndex}`);
      return;
    }
    receiver.next += 1;
    receiver.batch.push(data);
    receiver.waitingBytes += data.length;
    if (receiver.waitingBytes > MAX_WAITING_BYTES) {
      await this.failReceive(key, 'disk too slow');
      return;
    }
    this.armStall(receiver);
    const last = receiver.next === record.totalChunks;
    const now = this.now();
    this.store.update(
      key,
      {
        progress: receiver.next / record.totalChunks,
        receivedChunks: receiver.next,
        lastChunkAt: now,
        rate: rateOf(record, now, CHUNK_BYTES),
      },
      true,
    );
    if (last || receiver.batch.length >= CHUNKS_PER_APPEND) this.flush(receiver);
    if (last) {
      this.clearStall(receiver);
      await receiver.writing;
      if (!receiver.failed) await this.finishReceive(key);
    }
  }

  onDirOffer(from: string, message: DirOfferPeerMessage): void {
    if (message.files.length > MAX_DIR_FILES) {
      log.warn(`rejected dir offer (${message.files.length} files)`);
      return;
    }
    const fromPeer = this.dirOffers.filter((o) => o.peerId === from && o.direction === 'receive');
    if (fromPeer.length >= MAX_DIR_OFFERS_PER_PEER) {
      log.warn(`rejected dir offer from ${from.slice(0, 8)}: too many folder offers`);
      return;
    }
    if (fromPeer.some((o) => o.dirId === message.dirId)) return;
    // Entries that could leave the folder, or are named beyond reason, are left out.
    const files = message.files.filter(
      (f) =>
        f.name.length <= MAX_OFFERED_NAME_CHARS &&
        f.size <= MAX_FILE_BYTES &&
        safeRelativePath(f.name) !== null,
    );
    if (files.length < message.files.length) {
      log.warn(`dropped ${message.files.length - files.length} unsafe entries of a dir offer`);
    }
    const dirName = safeFileName(message.dirName);
    this.setDirOffers([
      ...this.dirOffers,
      { dirId: message.dirId, dirName, files, peerId: from, direction: 'receive' },
    ]);
  }

  async onFileRequest(origin: SessionAddress, message: FileRequestPeerMessage): Promise<void> {
    const folder = this.folders.get(message.dirId);
    // Only the listed paths, looked up by their listed names, and only for that peer.
    const path = folder?.peerId === origin.peerId ? folder.files.get(message.fileName) : undefined;
    if (path === undefined) return;
    const entry = await this.entryOf(path);
    if (!entry || entry.size === 0) return;
    if (entry.size > MAX_FILE_BYTES) {
      log.warn(`requested file too large (${entry.size} bytes)`);
      return;
    }
    if (!this.allows(entry.size)) {
      log.warn('too many in-flight transfers — rejecting request');
      return;
    }
    const fileId = crypto.randomUUID();
    const { fileHash, sha256 } = await this.recordSend(origin.peerId, fileId, path, entry, {
      fileName: message.fileName,
      dirId: message.dirId,
      relPath: message.fileName,
    });
    this.context?.sendToSession(origin, {
      type: 'file-offer',
      fileId,
      fileName: entry.name,
      fileSize: entry.size,
      sha256,
      fileHash,
      dirId: message.dirId,
      relPath: message.fileName,
    });
  }

  async onResumeRequest(origin: SessionAddress, message: ResumeTransferPeerMessage): Promise<void> {
    const key = transferKey(origin.peerId, 'send', message.fileId);
    const record = this.store.get(key);
    const reject = (reason: ResumeRejectPeerMessage['reason']) =>
      this.context?.sendToSession(origin, {
        type: 'resume-reject',
        fileId: message.fileId,
        reason,
      });
    if (!record?.savedPath || !this.isOpenEnded(record) || this.streams.has(key)) {
      log.info(`rejected resume for ${message.fileId} — no local state`);
      reject('no-state');
      return;
    }
    if (
      message.fileSize !== record.fileSize ||
      message.totalChunks !== record.totalChunks ||
      message.receivedChunks > record.totalChunks
    ) {
      log.warn(`rejected resume for ${message.fileId} — chunk count mismatch`);
      reject('unknown');
      return;
    }
    if (!(await this.unchanged(record))) {
      log.info(`rejected resume for ${message.fileId} — file modified since last transfer`);
      reject('file-modified');
      await this.end(record, 'error', 'the file changed since it was offered');
      return;
    }
    this.context?.sendToSession(origin, {
      type: 'resume-accept',
      fileId: message.fileId,
      startChunk: message.receivedChunks,
    });
    log.info(
      `accepted resume for ${record.fileName}, sending from chunk ${message.receivedChunks}/${record.totalChunks}`,
    );
    await this.stream(record, origin, message.receivedChunks);
  }

  onResumeAccept(from: string, message: ResumeAcceptPeerMessage): void {
    const key = transferKey(from, 'receive', message.fileId);
    const record = this.store.get(key);
    const receiver = this.receivers.get(key);
    if (!record || !receiver || record.status !== 'interrupted') {
      log.warn(`resume-accept for non-interrupted transfer ${message.fileId}`);
      return;
    }
    if (message.startChunk !== receiver.next) {
      log.warn(`invalid startChunk in resume-accept: ${message.startChunk}`);
      void this.failReceive(key, 'the sender resumed from the wrong place');
      return;
    }
    this.store.update(key, { status: 'transferring' });
    this.armStall(receiver);
    log.info(`resume accepted for ${record.fileName}, expecting chunks from ${message.startChunk}`);
  }

  async onResumeReject(from: string, message: ResumeRejectPeerMessage): Promise<void> {
    const key = transferKey(from, 'receive', message.fileId);
    const record = this.store.get(key);
    if (!record) return;
    log.info(`resume rejected for ${record.fileName}: ${message.reason}`);
    await this.end(
      record,
      'error',
      message.reason === 'file-modified'
        ? 'the file changed since it was offered'
        : 'resume refused',
    );
  }

  async onCancel(from: string, { fileId, reason }: FileCancelPeerMessage): Promise<void> {
    const offer = this.offers.find((o) => o.fromPeerId === from && o.fileId === fileId);
    if (offer) {
      this.removeOffer(offer);
      this.store.put(this.receiveRecord(offer, 'cancelled', { reason: cancelText(reason) }));
      return;
    }
    for (const direction of ['send', 'receive'] as const) {
      const record = this.store.get(transferKey(from, direction, fileId));
      if (!record || !this.isOpenEnded(record)) continue;
      const status =
        reason === 'declined' ? 'declined' : reason === 'cancelled' ? 'cancelled' : 'error';
      await this.end(record, status, cancelText(reason));
    }
  }

  // ---- sessions ----

  /** A peer's last session closed: streams stop; receives that hold chunks can resume. */
  onPeerGone(peerId: string): void {
    for (const record of this.store.all()) {
      if (record.peerId !== peerId || !isInFlight(record)) continue;
      const key = keyOf(record);
      const stream = this.streams.get(key);
      if (stream) stream.stopped = true;
      const receiver = this.receivers.get(key);
      if (receiver) {
        this.clearStall(receiver);
        // What came is written, so that a restart before the peer is back goes on from it.
        this.flush(receiver);
      }
      if (record.direction === 'receive' && receiver && receiver.next > 0) {
        log.info(
          `transfer ${record.fileId} interrupted at ${receiver.next}/${record.totalChunks} chunks — resumable`,
        );
      }
      this.store.update(key, { status: 'interrupted', rate: 0 });
    }
  }

  /** A peer's session opened: each interrupted receive from it asks to go on. */
  onPeerBack(peerId: string): void {
    for (const record of this.store.all()) {
      if (record.peerId !== peerId || record.direction !== 'receive') continue;
      if (record.status !== 'interrupted') continue;
      const receiver = this.receivers.get(keyOf(record));
      if (!receiver) continue;
      this.context?.sendToPeer(peerId, {
        type: 'resume-transfer',
        fileId: record.fileId,
        fileName: record.fileName,
        fileSize: record.fileSize,
        fileHash: record.fileHash ?? '',
        receivedChunks: receiver.next,
        totalChunks: record.totalChunks,
      });
      log.info(
        `requesting resume for ${record.fileName} from chunk ${receiver.next}/${record.totalChunks}`,
      );
    }
  }

  // ---- sending ----

  /** Takes the offered file's fingerprint and SHA-256 and records the send as "pending". */
  private async recordSend(
    peerId: string,
    fileId: string,
    path: string,
    entry: { name: string; size: number },
    more: Partial<TransferRecord> = {},
  ): Promise<{ fileHash: string; sha256: string }> {
    const [fileHash, sha256] = await Promise.all([
      fileFingerprint(path, entry.size),
      invoke('file_sha256', { path }),
    ]);
    this.store.put({
      fileId,
      fileName: entry.name,
      fileSize: entry.size,
      peerId,
      direction: 'send',
      progress: 0,
      status: 'pending',
      savedPath: path,
      fileHash,
      sha256,
      totalChunks: chunkCount(entry.size),
      receivedChunks: 0,
      ...more,
    });
    return { fileHash, sha256 };
  }

  private async stream(
    record: TransferRecord,
    origin: SessionAddress,
    from: number,
  ): Promise<void> {
    const key = keyOf(record);
    const path = record.savedPath;
    if (path === undefined) return;
    if (from >= record.totalChunks) {
      log.warn(`startChunk ${from} >= totalChunks ${record.totalChunks}`);
      await this.end(record, 'error', 'resume past the end');
      return;
    }
    if (!(await this.unchanged(record))) {
      this.context?.sendToSession(origin, {
        type: 'file-cancel',
        fileId: record.fileId,
        reason: 'changed',
      });
      await this.end(record, 'error', 'the file changed since it was offered');
      return;
    }
    const stream: Stream = { origin, stopped: false };
    this.streams.set(key, stream);
    this.store.update(key, { status: 'transferring' });
    try {
      for (let index = from; index < record.totalChunks;) {
        const count = Math.min(CHUNKS_PER_READ, record.totalChunks - index);
        const chunks = await invoke('read_file_chunks', {
          path,
          offset: index * CHUNK_BYTES,
          count,
        });
        if (chunks.length !== count) throw new Error('the file is shorter than offered');
        for (const data of chunks) {
          if (stream.stopped) return;
          const session = this.context?.sessionAt(origin);
          if (!session) throw new Error('data channel closed during transfer');
          await session.waitForBufferedAmountLow(SEND_QUEUE_HIGH, SEND_QUEUE_LOW);
          if (stream.stopped) return;
          const sent = this.context?.sendToSession(origin, {
            type: 'file-chunk',
            fileId: record.fileId,
            chunkIndex: index,
            totalChunks: record.totalChunks,
            data,
          });
          if (!sent) throw new Error('data channel closed during transfer');
          index += 1;
          const now = this.now();
          const current = this.store.get(key) ?? record;
          this.store.update(
            key,
            {
              progress: index / record.totalChunks,
              lastChunkAt: now,
              rate: rateOf(current, now, CHUNK_BYTES),
            },
            true,
          );
          if (index % PACE_CHUNKS === 0) await sleep(PACE_MS);
        }
      }
      this.store.update(key, { status: 'complete', progress: 1, rate: 0 });
      log.info(`sent ${record.fileName}`);
    } catch (error) {
      log.warn('send error:', error);
      if (!stream.stopped) this.store.update(key, { status: 'interrupted', rate: 0 });
    } finally {
      if (this.streams.get(key) === stream) this.streams.delete(key);
    }
  }

  /** Whether the source still has the size and fingerprint it was offered with. */
  private async unchanged(record: TransferRecord): Promise<boolean> {
    const path = record.savedPath;
    if (path === undefined) return false;
    const entry = await this.entryOf(path);
    if (!entry || entry.size !== record.fileSize) return false;
    if (record.fileHash === undefined) return true;
    return (await fileFingerprint(path, entry.size)) === record.fileHash;
  }

  // ---- receiving ----

  private newReceiver(key: string, partId: string, next: number): Receiver {
    return {
      key,
      partId,
      next,
      batch: [],
      waitingBytes: 0,
      writing: Promise.resolve(),
      stall: null,
      failed: false,
    };
  }

  /** Writes the taken chunks after those before them; a failed write fails the receive. */
  private flush(receiver: Receiver): void {
    const batch = receiver.batch;
    if (batch.length === 0) return;
    receiver.batch = [];
    const offset = (receiver.next - batch.length) * CHUNK_BYTES;
    const bytes = batch.reduce((sum, data) => sum + data.length, 0);
    receiver.writing = receiver.writing.then(async () => {
      if (receiver.failed) return;
      try {
        await invoke('file_part_append', { partId: receiver.partId, offset, data: batch });
      } catch (error) {
        await this.failReceive(receiver.key, `could not write the file: ${String(error)}`);
      } finally {
        receiver.waitingBytes -= bytes;
      }
    });
  }

  private async finishReceive(key: string): Promise<void> {
    const record = this.store.get(key);
    const receiver = this.receivers.get(key);
    if (!record || !receiver) return;
    try {
      const path = await this.targetPath(record);
      const saved = await invoke('file_part_finish', {
        partId: receiver.partId,
        path,
        sha256: record.sha256 ?? '',
      });
      this.receivers.delete(key);
      this.store.update(key, { status: 'complete', progress: 1, savedPath: saved.path, rate: 0 });
      log.info(`saved to ${saved.path}`);
      this.nextOfFolder(record);
    } catch (error) {
      const text = String(error);
      log.warn('save error:', error);
      await this.failReceive(
        key,
        text.includes('hash mismatch') ? 'hash mismatch — file discarded' : text,
      );
    }
  }

  private async targetPath(record: TransferRecord): Promise<string> {
    const downloads = await invoke('get_downloads_dir');
    const folder = record.dirId
      ? this.dirOffers.find((o) => o.dirId === record.dirId && o.peerId === record.peerId)
      : undefined;
    const parts = folder && record.relPath ? safeRelativePath(record.relPath) : null;
    if (folder && parts) return [downloads, folder.dirName, ...parts].join('/');
    return `${downloads}/${safeFileName(record.fileName)}`;
  }

  private async failReceive(key: string, reason: string): Promise<void> {
    const record = this.store.get(key);
    if (!record) return;
    log.warn(`transfer ${record.fileId} failed: ${reason}`);
    this.context?.sendToPeer(record.peerId, {
      type: 'file-cancel',
      fileId: record.fileId,
      reason: 'failed',
    });
    await this.end(record, 'error', reason);
  }

  private armStall(receiver: Receiver): void {
    this.clearStall(receiver);
    receiver.stall = setTimeout(() => {
      receiver.stall = null;
      const record = this.store.get(receiver.key);
      if (record?.status !== 'transferring') return;
      log.warn(`transfer ${record.fileId} stalled — marking as error`);
      void this.failReceive(receiver.key, 'sender stopped responding');
    }, STALL_MS);
  }

  private clearStall(receiver: Receiver): void {
    if (receiver.stall !== null) clearTimeout(receiver.stall);
    receiver.stall = null;
  }

  // ---- endings ----

  /** Ends a transfer for good: its stream stops and its partial file goes. */
  private async end(
    record: TransferRecord,
    status: TransferRecord['status'],
    reason: string,
  ): Promise<void> {
    const key = keyOf(record);
    const stream = this.streams.get(key);
    if (stream) stream.stopped = true;
    const receiver = this.receivers.get(key);
    this.store.update(key, { status, reason, rate: 0 });
    this.nextOfFolder(record);
    if (!receiver) return;
    receiver.failed = true;
    this.clearStall(receiver);
    this.receivers.delete(key);
    await receiver.writing;
    try {
      await invoke('file_part_discard', { partId: receiver.partId });
    } catch (error) {
      log.warn('failed to discard partial file:', error);
    }
  }

  private isOpenEnded(record: TransferRecord): boolean {
    return isInFlight(record) || record.status === 'interrupted';
  }

  // ---- helpers ----

  private receiveRecord(
    offer: IncomingOffer,
    status: TransferRecord['status'],
    more: Partial<TransferRecord> = {},
  ): TransferRecord {
    return {
      fileId: offer.fileId,
      fileName: offer.fileName,
      fileSize: offer.fileSize,
      peerId: offer.fromPeerId,
      direction: 'receive',
      progress: 0,
      status,
      totalChunks: chunkCount(offer.fileSize),
      receivedChunks: 0,
      ...(offer.sha256 ? { sha256: offer.sha256 } : {}),
      ...(offer.fileHash ? { fileHash: offer.fileHash } : {}),
      ...(offer.dirId ? { dirId: offer.dirId } : {}),
      ...(offer.relPath ? { relPath: offer.relPath } : {}),
      ...more,
    };
  }

  private removeOffer(offer: IncomingOffer): void {
    this.offers = this.offers.filter((o) => o !== offer);
    this.store.setOffers(this.offers);
  }

  private setDirOffers(dirOffers: DirOffer[]): void {
    this.dirOffers = dirOffers;
    this.store.setDirOffers(dirOffers);
  }

  /** The folder download an offer answers: same peer, folder, path and size. */
  private folderWanting(offer: IncomingOffer): DirOffer | undefined {
    if (!offer.dirId || !offer.relPath) return undefined;
    const folder = this.dirOffers.find(
      (o) =>
        o.peerId === offer.fromPeerId &&
        o.dirId === offer.dirId &&
        o.direction === 'receive' &&
        (o.downloading === true || o.wanted?.includes(offer.relPath ?? '') === true),
    );
    const listed = folder?.files.some((f) => f.name === offer.relPath && f.size === offer.fileSize);
    return listed ? folder : undefined;
  }

  /** A file of a folder download ended: the next may be asked for. */
  private nextOfFolder(record: TransferRecord): void {
    if (record.direction !== 'receive' || !record.dirId) return;
    const folder = this.dirOffers.find(
      (o) => o.dirId === record.dirId && o.peerId === record.peerId && o.downloading,
    );
    if (folder) this.requestMoreOf(folder);
  }

  /** Asks for the next files of a folder download, keeping at most a few under way. */
  private requestMoreOf(folder: DirOffer): void {
    const context = this.context;
    if (!context) return;
    const mine = this.store
      .all()
      .filter(
        (r) => r.direction === 'receive' && r.dirId === folder.dirId && r.peerId === folder.peerId,
      );
    const asked = new Set(mine.map((r) => r.relPath));
    let running = mine.filter((r) => isInFlight(r)).length + this.pendingRequests(folder);
    for (const file of folder.files) {
      if (running >= DIR_DOWNLOADS_AT_ONCE) break;
      if (
        file.size === 0 ||
        asked.has(file.name) ||
        this.requested.has(requestKey(folder, file.name))
      ) {
        continue;
      }
      this.requested.add(requestKey(folder, file.name));
      context.sendToPeer(folder.peerId, {
        type: 'file-request',
        dirId: folder.dirId,
        fileName: file.name,
      });
      running += 1;
    }
  }

  private readonly requested = new Set<string>();

  private pendingRequests(folder: DirOffer): number {
    const asked = new Set(
      this.store
        .all()
        .filter((r) => r.dirId === folder.dirId && r.peerId === folder.peerId)
        .map((r) => r.relPath),
    );
    return folder.files.filter(
      (f) => this.requested.has(requestKey(folder, f.name)) && !asked.has(f.name),
    ).length;
  }

  private async makeEmptyFiles(folder: DirOffer): Promise<void> {
    const downloads = await invoke('get_downloads_dir');
    for (const file of folder.files) {
      if (file.size !== 0) continue;
      const parts = safeRelativePath(file.name);
      if (!parts) continue;
      try {
        await invoke('save_file', {
          path: [downloads, folder.dirName, ...parts].join('/'),
          data: [],
        });
      } catch (error) {
        log.warn('failed to make an empty file of a folder:', error);
      }
    }
  }

  private async entryOf(path: string): Promise<{ name: string; size: number } | null> {
    try {
      return await invoke('file_stat', { path });
    } catch (error) {
      log.warn('cannot read the source file:', error);
      return null;
    }
  }

  /** Whether another transfer of `size` bytes fits the in-flight bounds. */
  private allows(size: number): boolean {
    const inFlight = this.store.all().filter(isInFlight);
    const bytes = inFlight.reduce((sum, r) => sum + r.fileSize, 0);
    return inFlight.length + 1 <= MAX_IN_FLIGHT && bytes + size <= MAX_IN_FLIGHT_BYTES;
  }

  /** The conversation record of an offer, drawn as its card. */
  private addOfferRecord(
    fileId: string,
    fileName: string,
    fileSize: number,
    sender: string,
    recipient: string,
  ): void {
    const local = this.context?.localPeerId;
    const senderName =
      sender === local ? (this.context?.identity?.display_name ?? '') : sender.slice(0, 8);
    this.deps.messages.addMessage(
      {
        id: ulid(this.now()),
        senderPeerId: sender,
        senderName,
        recipientPeerId: recipient,
        body: JSON.stringify({ fileId, fileName, fileSize }),
        timestamp: this.now(),
        encrypted: false,
        messageType: 'file-offer',
      },
      sender === local ? 'local' : 'peer',
    );
  }
}

function requestKey(folder: DirOffer, name: string): string {
  return `${folder.peerId}|${folder.dirId}|${name}`;
}

/** The reason of a transfer the other side cancelled; the card names the peer. */
export const CANCELLED_BY_PEER = 'cancelled by peer';

/** What the other side's `file-cancel` reason reads as on a card. */
function cancelText(reason: FileCancelReason): string {
  switch (reason) {
    case 'declined':
      return 'declined';
    case 'cancelled':
      return CANCELLED_BY_PEER;
    case 'changed':
      return 'the file changed since it was offered';
    case 'failed':
      return 'the other side could not go on';
  }
}

/** A smoothed transfer rate, bytes per second, after one more chunk of `bytes`. */
function rateOf(record: TransferRecord, now: number, bytes: number): number {
  const last = record.lastChunkAt;
  if (last === undefined || now <= last) return record.rate ?? 0;
  const instant = (bytes * 1000) / (now - last);
  const previous = record.rate ?? instant;
  return previous * 0.9 + instant * 0.1;
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
