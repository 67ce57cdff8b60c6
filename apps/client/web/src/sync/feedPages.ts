// The answering side of the change-feed exchange: one page of the feed after the version a
// device asked from, at most PAGE_CHARS of changes, cut into parts that each fit one channel
// message. Parts hold whole versions unless one version alone exceeds a part. Each part names
// the version through which its receiver is complete once it has applied it; the last part
// says whether more of the feed follows.

import type { CrChange } from '../lib/bridge';
import { MAX_SENDABLE_MESSAGE, utf8LengthUpTo } from '../network/peerEnvelope';

/** Wire text of one part's changes, kept below what a channel sends for the other fields. */
export const PART_CHARS = MAX_SENDABLE_MESSAGE - 4096;
/** Wire text of one page's changes. */
export const PAGE_CHARS = 2 * 1024 * 1024;
/** Changes asked of the core per read. */
export const CHANGES_PER_READ = 4000;

export interface FeedPart {
  changes: CrChange[];
  dbVersion: number;
  /** Only on the last part of a page: whether the receiver should ask again. */
  more?: boolean;
}

/** Reads the feed after a version: whole versions holding at most `maxChanges` changes. */
export type FeedReader = (sinceVersion: number, maxChanges: number) => Promise<CrChange[]>;

interface VersionRun {
  version: number;
  changes: CrChange[];
  chars: number;
}

/** A change's share of a part's wire text: its JSON and the separating comma. */
function wireChars(change: CrChange): number {
  return utf8LengthUpTo(JSON.stringify(change), PART_CHARS) + 1;
}

function versionRuns(changes: readonly CrChange[]): VersionRun[] {
  const runs: VersionRun[] = [];
  for (const change of changes) {
    const last = runs.at(-1);
    const chars = wireChars(change);
    if (last && last.version === change.dbVersion) {
      last.changes.push(change);
      last.chars += chars;
    } else {
      runs.push({ version: change.dbVersion, changes: [change], chars });
    }
  }
  return runs;
}

/** Reads the page of the feed after `sinceVersion`; nothing new gives one empty part. */
export async function readFeedPage(read: FeedReader, sinceVersion: number): Promise<FeedPart[]> {
  const page: VersionRun[] = [];
  let pageChars = 0;
  let since = sinceVersion;
  let more = false;
  reading: for (;;) {
    const changes = await read(since, CHANGES_PER_READ);
    if (changes.length === 0) break;
    for (const run of versionRuns(changes)) {
      if (page.length > 0 && pageChars + run.chars > PAGE_CHARS) {
        more = true;
        break reading;
      }
      page.push(run);
      pageChars += run.chars;
    }
    since = page.at(-1)!.version;
  }
  const parts = cutIntoParts(page, sinceVersion);
  parts.at(-1)!.more = more;
  return parts;
}

/** Cuts whole versions into parts of at most PART_CHARS; a larger version alone into pieces. */
export function cutIntoParts(runs: readonly VersionRun[], sinceVersion: number): FeedPart[] {
  const parts: FeedPart[] = [];
  let complete = sinceVersion;
  let current: CrChange[] = [];
  let currentChars = 0;
  const flush = () => {
    if (current.length > 0) parts.push({ changes: current, dbVersion: complete });
    current = [];
    currentChars = 0;
  };
  for (const run of runs) {
    if (run.chars > PART_CHARS) {
      flush();
      // Pieces of a version leave the receiver complete only through the one before it.
      let piece: CrChange[] = [];
      let pieceChars = 0;
      for (const change of run.changes) {
        const chars = wireChars(change);
        if (piece.length > 0 && pieceChars + chars > PART_CHARS) {
          parts.push({ changes: piece, dbVersion: complete });
          piece = [];
          pieceChars = 0;
        }
        piece.push(change);
        pieceChars += chars;
      }
      complete = run.version;
      parts.push({ changes: piece, dbVersion: complete });
      continue;
    }
    if (currentChars + run.chars > PART_CHARS) flush();
    current.push(...run.changes);
    currentChars += run.chars;
    complete = run.version;
  }
  flush();
  if (parts.length === 0) parts.push({ changes: [], dbVersion: sinceVersion });
  return parts;
}
