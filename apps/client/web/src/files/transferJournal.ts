// What file transfer keeps across restarts, in the app setting "file_transfers": the
// transfers (open ones all, the last 1,000 finished), the open offers both ways, folder offers
// with this side's sources, so that cards show their last state and an interrupted receive
// goes on from the bytes its partial file holds. The bytes themselves stay in the partials.

import { invoke } from '../lib/bridge';
import { createLogger } from '../lib/logger';
import { isRecord } from '../network/fieldChecks';
import type { DirOffer, IncomingOffer, TransferRecord } from './transferStore';

const log = createLogger('file');

export const JOURNAL_SETTING = 'file_transfers';
/** Finished transfers kept, newest last. */
export const MAX_FINISHED_KEPT = 1000;
/** How long a source stays served for a late resume after its last chunk. */
export const SOURCE_KEPT_MS = 24 * 60 * 60 * 1000;

export interface FolderSourceEntry {
  readonly dirId: string;
  readonly peerId: string;
  /** [relative path, local path] of every offered file. */
  readonly files: readonly (readonly [string, string])[];
}

export interface JournalState {
  readonly transfers: readonly TransferRecord[];
  readonly offers: readonly IncomingOffer[];
  readonly dirOffers: readonly DirOffer[];
  readonly folders: readonly FolderSourceEntry[];
}

export const EMPTY_JOURNAL: JournalState = {
  transfers: [],
  offers: [],
  dirOffers: [],
  folders: [],
};

function isOpen(record: TransferRecord): boolean {
  return (
    record.status === 'pending' ||
    record.status === 'transferring' ||
    record.status === 'interrupted'
  );
}

/** The state cut to what is kept: every open transfer, the newest finished ones. */
export function trimmed(state: JournalState): JournalState {
  const finished = state.transfers.filter((r) => !isOpen(r));
  const keep = new Set(finished.slice(-MAX_FINISHED_KEPT));
  return { ...state, transfers: state.transfers.filter((r) => isOpen(r) || keep.has(r)) };
}

function listOf<T>(value: unknown, check: (item: unknown) => boolean): T[] {
  return Array.isArray(value) ? (value.filter(check) as T[]) : [];
}

function isTransfer(value: unknown): boolean {
  return (
    isRecord(value) &&
    typeof value.fileId === 'string' &&
    typeof value.fileName === 'string' &&
    typeof value.fileSize === 'number' &&
    typeof value.peerId === 'string' &&
    (value.direction === 'send' || value.direction === 'receive') &&
    typeof value.status === 'string' &&
    typeof value.totalChunks === 'number'
  );
}

function isOffer(value: unknown): boolean {
  return (
    isRecord(value) &&
    typeof value.fileId === 'string' &&
    typeof value.fileName === 'string' &&
    typeof value.fileSize === 'number' &&
    typeof value.fromPeerId === 'string'
  );
}

function isDirOffer(value: unknown): boolean {
  return (
    isRecord(value) &&
    typeof value.dirId === 'string' &&
    typeof value.dirName === 'string' &&
    typeof value.peerId === 'string' &&
    Array.isArray(value.files)
  );
}

function isFolderSource(value: unknown): boolean {
  return (
    isRecord(value) &&
    typeof value.dirId === 'string' &&
    typeof value.peerId === 'string' &&
    Array.isArray(value.files)
  );
}

/** Reads the journal; an unreadable one is an empty one. */
export async function loadJournal(): Promise<JournalState> {
  let text: string | null;
  try {
    text = await invoke('db_get_app_setting', { key: JOURNAL_SETTING });
  } catch (error) {
    log.warn('failed to read the transfer journal:', error);
    return EMPTY_JOURNAL;
  }
  if (text === null) return EMPTY_JOURNAL;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    log.warn('the transfer journal is unreadable; starting afresh');
    return EMPTY_JOURNAL;
  }
  if (!isRecord(stored)) return EMPTY_JOURNAL;
  return {
    transfers: listOf<TransferRecord>(stored.transfers, isTransfer),
    offers: listOf<IncomingOffer>(stored.offers, isOffer),
    dirOffers: listOf<DirOffer>(stored.dirOffers, isDirOffer),
    folders: listOf<FolderSourceEntry>(stored.folders, isFolderSource),
  };
}

export async function saveJournal(state: JournalState): Promise<void> {
  try {
    await invoke('db_set_app_setting', {
      key: JOURNAL_SETTING,
      value: JSON.stringify(trimmed(state)),
    });
  } catch (error) {
    log.warn('failed to write the transfer journal:', error);
  }
}
