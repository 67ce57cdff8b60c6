import { describe, expect, it } from 'vitest';
import type { CrChange } from '../lib/bridge';
import {
  CHANGES_PER_READ,
  PAGE_CHARS,
  PART_CHARS,
  readFeedPage,
  type FeedReader,
} from './feedPages';

function change(dbVersion: number, seq: number, size = 100): CrChange {
  return {
    table: 'messages',
    pk: "X'010B0141'",
    cid: 'body',
    val: 'x'.repeat(size),
    colVersion: 1,
    dbVersion,
    siteId: '0123456789ABCDEF0123456789ABCDEF',
    cl: 1,
    seq,
  };
}

/** A feed of `versions` versions of `perVersion` changes each, read in whole versions. */
function feed(versions: number, perVersion: number, size = 100) {
  const all: CrChange[] = [];
  for (let v = 1; v <= versions; v++) {
    for (let s = 0; s < perVersion; s++) all.push(change(v, s, size));
  }
  const reads: { since: number; max: number }[] = [];
  const read: FeedReader = async (since, max) => {
    reads.push({ since, max });
    const after = all.filter((c) => c.dbVersion > since);
    const out: CrChange[] = [];
    for (const c of after) {
      const startsVersion = out.length === 0 || out.at(-1)!.dbVersion !== c.dbVersion;
      if (startsVersion && out.length > 0 && out.length + perVersion > max) break;
      out.push(c);
    }
    return out;
  };
  return { all, read, reads };
}

const wire = (part: { changes: CrChange[] }) => JSON.stringify(part.changes).length;

describe('readFeedPage', () => {
  it('answers nothing new with one empty part naming the version asked from', async () => {
    const { read } = feed(3, 2);
    expect(await readFeedPage(read, 3)).toEqual([{ changes: [], dbVersion: 3, more: false }]);
  });

  it('cuts a page into parts of whole versions, each naming the version it completes', async () => {
    const { all, read } = feed(400, 10, 200);
    const parts = await readFeedPage(read, 0);
    expect(parts.flatMap((p) => p.changes)).toEqual(all);
    expect(parts.length).toBeGreaterThan(1);
    for (const part of parts) {
      expect(wire(part)).toBeLessThanOrEqual(PART_CHARS);
      // Whole versions: the part ends where its named version ends.
      expect(part.changes.at(-1)!.dbVersion).toBe(part.dbVersion);
    }
    expect(parts.slice(0, -1).every((p) => p.more === undefined)).toBe(true);
    expect(parts.at(-1)).toMatchObject({ dbVersion: 400, more: false });
  });

  it('stops a page past 2 MiB at a version boundary and says more follows', async () => {
    const { all, read } = feed(2000, 10, 200);
    const parts = await readFeedPage(read, 0);
    const taken = parts.flatMap((p) => p.changes);
    const chars = parts.reduce((sum, p) => sum + wire(p), 0);
    expect(chars).toBeLessThanOrEqual(PAGE_CHARS);
    expect(taken).toEqual(all.slice(0, taken.length));
    expect(taken.length % 10).toBe(0);
    expect(parts.at(-1)).toMatchObject({ more: true, dbVersion: taken.at(-1)!.dbVersion });
    // The next page starts where this one ended.
    const next = await readFeedPage(read, parts.at(-1)!.dbVersion);
    expect(next[0]!.changes[0]).toEqual(all[taken.length]);
  });

  it('splits only a version larger than a part, whose pieces complete the version before', async () => {
    const { all, read } = feed(3, 150, 4000);
    const parts = await readFeedPage(read, 0);
    expect(parts.flatMap((p) => p.changes)).toEqual(all);
    for (const part of parts) expect(wire(part)).toBeLessThanOrEqual(PART_CHARS);
    const versions = parts.map((p) => p.dbVersion);
    // Each version spans several parts; only its last piece names it.
    expect(versions).toEqual([...versions].sort((a, b) => a - b));
    for (const v of [1, 2, 3]) {
      const pieces = parts.filter((p) => p.changes.some((c) => c.dbVersion === v));
      expect(pieces.length).toBeGreaterThan(1);
      expect(pieces.slice(0, -1).every((p) => p.dbVersion === v - 1)).toBe(true);
      expect(pieces.at(-1)!.dbVersion).toBe(v);
    }
  });

  it('asks the core in bounded reads', async () => {
    const { read, reads } = feed(100, 10);
    await readFeedPage(read, 0);
    expect(reads.every((r) => r.max === CHANGES_PER_READ)).toBe(true);
    expect(reads.at(-1)).toEqual({ since: 100, max: CHANGES_PER_READ });
  });
});
