// The transfers, incoming offers and folder offers the cards show. Progress moves many times a
// second; the views are told of it at most every PROGRESS_EMIT_MS, of anything else at once.

import { ChangeEmitter, type ReadableStore, type StoreListener } from '../lib/store';

export type TransferDirection = 'send' | 'receive';

export type TransferStatus =
  'pending' | 'transferring' | 'complete' | 'error' | 'interrupted' | 'declined' | 'cancelled';

export interface TransferRecord {
  readonly fileId: string;
  readonly fileName: string;
  readonly fileSize: number;
  readonly peerId: string;
  readonly direction: TransferDirection;
  /** Share of the chunks sent or held, 0 to 1. */
  readonly progress: number;
  readonly status: TransferStatus;
  /** Sending: the source path; receiving: where the file was saved, once complete. */
  readonly savedPath?: string;
  /** The fingerprint of the offered file ("{size}:{hash}"). */
  readonly fileHash?: string;
  /** SHA-256 of the offered file, hex. */
  readonly sha256?: string;
  readonly totalChunks: number;
  readonly receivedChunks: number;
  /** For a file of an offered folder: the folder offer and the path inside it. */
  readonly dirId?: string;
  readonly relPath?: string;
  /** Receiving: the partial file the chunks go to. */
  readonly partId?: string;
  /** Why it ended in "error", "declined" or "cancelled", for the card. */
  readonly reason?: string;
  /** Bytes per second over the last few seconds, while transferring. */
  readonly rate?: number;
  /** When the last chunk went or came (ms since the epoch). */
  readonly lastChunkAt?: number;
}

export interface IncomingOffer {
  readonly fileId: string;
  readonly fileName: string;
  readonly fileSize: number;
  readonly fromPeerId: string;
  readonly sha256?: string;
  readonly fileHash?: string;
  readonly dirId?: string;
  readonly relPath?: string;
}

export interface DirOfferEntry {
  readonly name: string;
  readonly size: number;
}

export interface DirOffer {
  readonly dirId: string;
  readonly dirName: string;
  readonly files: readonly DirOfferEntry[];
  readonly peerId: string;
  readonly direction: TransferDirection;
  /** Receiving: the user asked for every file of it. */
  readonly downloading?: boolean;
  /** Receiving: files the user asked for one by one. */
  readonly wanted?: readonly string[];
}

export interface TransferSnapshot {
  readonly transfers: ReadonlyMap<string, TransferRecord>;
  readonly offers: readonly IncomingOffer[];
  readonly dirOffers: readonly DirOffer[];
}

/** How often progress alone reaches the views. */
export const PROGRESS_EMIT_MS = 100;

/** A transfer's key: the same ID may come from two peers, or go both ways. */
export function transferKey(peerId: string, direction: TransferDirection, fileId: string): string {
  return `${peerId}|${direction}|${fileId}`;
}

export function keyOf(record: TransferRecord): string {
  return transferKey(record.peerId, record.direction, record.fileId);
}

export function isInFlight(record: TransferRecord): boolean {
  return record.status === 'pending' || record.status === 'transferring';
}

export class TransferStore implements ReadableStore<TransferSnapshot> {
  private snapshot: TransferSnapshot = { transfers: new Map(), offers: [], dirOffers: [] };
  private readonly changes = new ChangeEmitter();
  private progressTimer: ReturnType<typeof setTimeout> | null = null;
  private transfers = new Map<string, TransferRecord>();

  readonly subscribe = (listener: StoreListener): (() => void) => this.changes.subscribe(listener);
  readonly getSnapshot = (): TransferSnapshot => this.snapshot;

  get(key: string): TransferRecord | undefined {
    return this.transfers.get(key);
  }

  all(): TransferRecord[] {
    return [...this.transfers.values()];
  }

  /** Puts a record; a change of progress alone is told to the views a little later. */
  put(record: TransferRecord, progressOnly = false): void {
    this.transfers.set(keyOf(record), record);
    if (progressOnly) {
      this.progressTimer ??= setTimeout(() => {
        this.progressTimer = null;
        this.publish();
      }, PROGRESS_EMIT_MS);
      return;
    }
    this.publish();
  }

  /** Puts many records with one change. */
  putAll(records: readonly TransferRecord[]): void {
    for (const record of records) this.transfers.set(keyOf(record), record);
    this.publish();
  }

  update(key: string, patch: Partial<TransferRecord>, progressOnly = false): TransferRecord | null {
    const record = this.transfers.get(key);
    if (!record) return null;
    const next = { ...record, ...patch };
    this.put(next, progressOnly);
    return next;
  }

  setOffers(offers: readonly IncomingOffer[]): void {
    this.snapshot = { ...this.snapshot, offers };
    this.changes.emit({ source: 'peer' });
  }

  setDirOffers(dirOffers: readonly DirOffer[]): void {
    this.snapshot = { ...this.snapshot, dirOffers };
    this.changes.emit({ source: 'peer' });
  }

  stop(): void {
    if (this.progressTimer !== null) clearTimeout(this.progressTimer);
    this.progressTimer = null;
  }

  private publish(): void {
    if (this.progressTimer !== null) {
      clearTimeout(this.progressTimer);
      this.progressTimer = null;
    }
    this.snapshot = { ...this.snapshot, transfers: new Map(this.transfers) };
    this.changes.emit({ source: 'local' });
  }
}
