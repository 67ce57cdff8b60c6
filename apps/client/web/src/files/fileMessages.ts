// The peer messages of file transfer: offers of files and folders, acceptance, chunks, the
// request of one file of an offered folder, resumption, and the end of a transfer by either
// side.

import {
  isFiniteNumber,
  isInteger,
  isNonEmptyString,
  isRecord,
  isString,
} from '../network/fieldChecks';
import { peerRoute, type FeatureContext } from '../network/networkFeature';
import { MAX_OFFERED_NAME_CHARS } from './transferLimits';
import {
  accept,
  refuse,
  type Check,
  type Fields,
  type PeerMessageRoutes,
} from '../network/peerMessageRoute';

export type FileOfferPeerMessage = {
  type: 'file-offer';
  fileId: string;
  fileName: string;
  fileSize: number;
  /** SHA-256 of the whole file, hex; checked when the file is saved. */
  sha256?: string;
  /** The fingerprint of the offered file, which a resume must still match. */
  fileHash?: string;
  /** For a file asked for from a folder offer. */
  dirId?: string;
  relPath?: string;
} & Fields;
export type FileCancelReason = 'declined' | 'cancelled' | 'changed' | 'failed';
export type FileCancelPeerMessage = {
  type: 'file-cancel';
  fileId: string;
  reason: FileCancelReason;
};
export type FileAcceptPeerMessage = { type: 'file-accept'; fileId: string } & Fields;
export type FileChunkPeerMessage = {
  type: 'file-chunk';
  fileId: string;
  chunkIndex: number;
  totalChunks: number;
  data: string;
};
export type DirOfferPeerMessage = {
  type: 'dir-offer';
  dirId: string;
  dirName: string;
  files: { name: string; size: number }[];
} & Fields;
export type FileRequestPeerMessage = { type: 'file-request'; dirId: string; fileName: string };
export type ResumeTransferPeerMessage = {
  type: 'resume-transfer';
  fileId: string;
  fileName: string;
  fileSize: number;
  fileHash: string;
  receivedChunks: number;
  totalChunks: number;
};
export type ResumeAcceptPeerMessage = { type: 'resume-accept'; fileId: string; startChunk: number };
export type ResumeRejectPeerMessage = {
  type: 'resume-reject';
  fileId: string;
  reason: 'file-modified' | 'no-state' | 'unknown';
};

const SHA256 = /^[0-9a-f]{64}$/;

function isOfferedName(value: unknown): value is string {
  return isNonEmptyString(value) && value.length <= MAX_OFFERED_NAME_CHARS;
}

function isOptional(value: unknown, check: (value: unknown) => boolean): boolean {
  return value === undefined || check(value);
}

function isFileListEntry(value: unknown): value is { name: string; size: number } {
  return (
    isRecord(value) && isNonEmptyString(value.name) && isFiniteNumber(value.size) && value.size >= 0
  );
}

/** A shape check refused as "rejected invalid {type} from"; passing fields go on as they are. */
function shaped<M>(type: string, passes: (f: Fields) => boolean): Check<M> {
  return (f, from) =>
    passes(f)
      ? accept(f as unknown as M)
      : refuse(`rejected invalid ${type} from`, from.slice(0, 8));
}

export const FILE_ROUTES: PeerMessageRoutes<FeatureContext> = {
  'file-offer': peerRoute({
    check: shaped<FileOfferPeerMessage>(
      'file-offer',
      (f) =>
        isNonEmptyString(f.fileId) &&
        isNonEmptyString(f.fileName) &&
        isFiniteNumber(f.fileSize) &&
        f.fileSize > 0 &&
        isOptional(f.sha256, (v) => isString(v) && SHA256.test(v)) &&
        isOptional(f.fileHash, (v) => isString(v) && v.length <= 64) &&
        isOptional(f.dirId, (v) => isNonEmptyString(v) && v.length <= 64) &&
        isOptional(f.relPath, isOfferedName),
    ),
  }),
  'file-cancel': peerRoute({
    check: shaped<FileCancelPeerMessage>(
      'file-cancel',
      (f) =>
        isNonEmptyString(f.fileId) &&
        (f.reason === 'declined' ||
          f.reason === 'cancelled' ||
          f.reason === 'changed' ||
          f.reason === 'failed'),
    ),
  }),
  'file-accept': peerRoute({
    check: shaped<FileAcceptPeerMessage>('file-accept', (f) => isNonEmptyString(f.fileId)),
  }),
  'file-chunk': peerRoute({
    check: shaped<FileChunkPeerMessage>(
      'file-chunk',
      (f) =>
        isNonEmptyString(f.fileId) &&
        isInteger(f.chunkIndex) &&
        isInteger(f.totalChunks) &&
        isString(f.data),
    ),
  }),
  'dir-offer': peerRoute({
    check: shaped<DirOfferPeerMessage>(
      'dir-offer',
      (f) =>
        isNonEmptyString(f.dirId) &&
        isNonEmptyString(f.dirName) &&
        Array.isArray(f.files) &&
        f.files.every(isFileListEntry),
    ),
  }),
  'file-request': peerRoute({
    check: shaped<FileRequestPeerMessage>(
      'file-request',
      (f) => isNonEmptyString(f.dirId) && isNonEmptyString(f.fileName),
    ),
  }),
  'resume-transfer': peerRoute({
    check: shaped<ResumeTransferPeerMessage>(
      'resume-transfer',
      (f) =>
        isNonEmptyString(f.fileId) &&
        isNonEmptyString(f.fileName) &&
        isFiniteNumber(f.fileSize) &&
        f.fileSize > 0 &&
        isString(f.fileHash) &&
        isInteger(f.receivedChunks) &&
        f.receivedChunks >= 0 &&
        isInteger(f.totalChunks) &&
        f.totalChunks > 0,
    ),
  }),
  'resume-accept': peerRoute({
    check: shaped<ResumeAcceptPeerMessage>(
      'resume-accept',
      (f) => isNonEmptyString(f.fileId) && isInteger(f.startChunk),
    ),
  }),
  'resume-reject': peerRoute({
    check: (f, from) => {
      if (!isNonEmptyString(f.fileId)) {
        return refuse('rejected invalid resume-reject from', from.slice(0, 8));
      }
      // A reason this side does not know reads as "unknown".
      const known = f.reason === 'file-modified' || f.reason === 'no-state';
      return accept({ ...f, reason: known ? f.reason : 'unknown' } as ResumeRejectPeerMessage);
    },
  }),
};
