// The peer messages of file transfer: offers of files and folders, acceptance, chunks, the
// request of one file of an offered folder, and resumption.

import {
  isFiniteNumber,
  isInteger,
  isNonEmptyString,
  isRecord,
  isString,
} from '../network/fieldChecks';
import { peerRoute, type FeatureContext } from '../network/networkFeature';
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
} & Fields;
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
        f.fileSize > 0,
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
