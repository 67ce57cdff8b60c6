// The bounds of file transfer: chunking, sizes, how much may be under way at once, and timings.

/** Bytes per chunk; every chunk but a file's last carries exactly this many. */
export const CHUNK_BYTES = 65_536;
/** Largest file sent or taken. */
export const MAX_FILE_BYTES = 209_715_200;
/** Most chunks of one transfer. */
export const MAX_CHUNKS = MAX_FILE_BYTES / CHUNK_BYTES;
/** Transfers in flight ("pending" or "transferring") at once, and their bytes. */
export const MAX_IN_FLIGHT = 6;
export const MAX_IN_FLIGHT_BYTES = 419_430_400;
/** Most files in one folder offer. */
export const MAX_DIR_FILES = 2000;
/** Longest base64 text of one chunk. */
export const MAX_CHUNK_DATA_CHARS = 120_000;
/** A receive that has gone this long without a chunk fails; so does one whose first never came. */
export const STALL_MS = 60_000;
/** The sender pauses after every PACE_CHUNKS chunks, at least PACE_MS. */
export const PACE_CHUNKS = 8;
export const PACE_MS = 5;
/** Queued bytes on the channel above which a sender waits for it to drain to the low mark. */
export const SEND_QUEUE_HIGH = 1024 * 1024;
export const SEND_QUEUE_LOW = 256 * 1024;
/** Chunks read from the core per call. */
export const CHUNKS_PER_READ = 16;
/** Received bytes waiting for the disk beyond which the receive fails. */
export const MAX_WAITING_BYTES = 64 * 1024 * 1024;
/** Chunks appended to the partial file per core call. */
export const CHUNKS_PER_APPEND = 16;
/** Open incoming offers and folder offers kept per peer. */
export const MAX_OFFERS_PER_PEER = 20;
export const MAX_DIR_OFFERS_PER_PEER = 10;
/** Longest offered name, in characters. */
export const MAX_OFFERED_NAME_CHARS = 1024;
/** Folder downloads asked for at once. */
export const DIR_DOWNLOADS_AT_ONCE = 4;

export function chunkCount(size: number): number {
  return Math.ceil(size / CHUNK_BYTES);
}

/** The bytes chunk `index` of a file of `size` bytes carries. */
export function chunkBytes(size: number, index: number): number {
  return Math.min(CHUNK_BYTES, size - index * CHUNK_BYTES);
}
