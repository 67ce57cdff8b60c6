// One change of the replicated messages table as another replica sends it, checked for
// everything the core's apply needs before any of it reaches the core.

import type { CrChange } from '../lib/bridge';
import { isRecord } from '../network/fieldChecks';

/** The only table whose changes are taken. */
export const FEED_TABLE = 'messages';
/** Longest value taken, in characters: the bound of a message body. */
export const MAX_CHANGE_VALUE = 5000;
/** Longest packed key taken, in characters of its literal. */
const MAX_PK_CHARS = 1024;

/** The columns of the messages table a change may name, and the row sentinel of deletes. */
const MESSAGE_COLUMNS = new Set([
  '-1',
  'sender_peer_id',
  'sender_name',
  'recipient_peer_id',
  'body',
  'timestamp',
  'encrypted',
  'message_type',
  'reply_to',
  'delivered',
  'edited',
  'edited_at',
  'expires_at',
]);

const SITE_ID = /^[0-9a-fA-F]{32}$/;
const PK_LITERAL = /^X'((?:[0-9a-fA-F]{2})+)'$/;

/** How a received change fared: taken (with the message it touches) or refused, and why. */
export type ChangeReading =
  | { ok: true; change: CrChange; messageId: string }
  | { ok: false; reason: 'malformed' | 'table' | 'oversized'; table?: string };

function isVersionNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value);
}

/**
 * The message ID a packed primary key holds: one column, of text. The packing is a column
 * count byte, then per column a header byte (byte count of the length << 3 | type) and, for
 * text, the length big-endian in that many bytes and the UTF-8 bytes.
 */
export function messageIdOfPk(pk: string): string | null {
  const hex = PK_LITERAL.exec(pk)?.[1];
  if (hex === undefined) return null;
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  if (bytes.length < 2 || bytes[0] !== 1) return null;
  const header = bytes[1]!;
  const type = header & 7;
  const lengthBytes = header >> 3;
  if (type !== 3 || lengthBytes < 1 || lengthBytes > 4 || bytes.length < 2 + lengthBytes) {
    return null;
  }
  let length = 0;
  for (let i = 0; i < lengthBytes; i++) length = length * 256 + bytes[2 + i]!;
  const start = 2 + lengthBytes;
  if (length === 0 || start + length !== bytes.length) return null;
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes.subarray(start));
  } catch {
    return null;
  }
}

/**
 * Checks one received change; only a taken one may go to the core. `keyIds` caches the
 * message IDs of keys already read.
 */
export function readChange(
  value: unknown,
  keyIds: Map<string, string | null> = new Map(),
): ChangeReading {
  if (!isRecord(value)) return { ok: false, reason: 'malformed' };
  const { table, pk, cid, val, colVersion, dbVersion, siteId, cl, seq } = value;
  if (typeof table !== 'string') return { ok: false, reason: 'malformed' };
  if (table !== FEED_TABLE) return { ok: false, reason: 'table', table };
  if (val !== null && val !== undefined && typeof val !== 'string') {
    return { ok: false, reason: 'malformed' };
  }
  if (typeof val === 'string' && val.length > MAX_CHANGE_VALUE) {
    return { ok: false, reason: 'oversized' };
  }
  if (
    typeof pk !== 'string' ||
    pk.length > MAX_PK_CHARS ||
    typeof cid !== 'string' ||
    !MESSAGE_COLUMNS.has(cid) ||
    typeof siteId !== 'string' ||
    !SITE_ID.test(siteId) ||
    ![colVersion, dbVersion, cl, seq].every(isVersionNumber)
  ) {
    return { ok: false, reason: 'malformed' };
  }
  let messageId = keyIds.get(pk);
  if (messageId === undefined) {
    messageId = messageIdOfPk(pk);
    keyIds.set(pk, messageId);
  }
  if (messageId === null) return { ok: false, reason: 'malformed' };
  return {
    ok: true,
    messageId,
    change: {
      table,
      pk,
      cid,
      val: val ?? null,
      colVersion: colVersion as number,
      dbVersion: dbVersion as number,
      siteId,
      cl: cl as number,
      seq: seq as number,
    },
  };
}

/** What a change costs against the budget of one response. */
export function changeCost(change: CrChange): number {
  return (
    change.table.length + change.pk.length + change.cid.length + (change.val?.length ?? 0) + 20
  );
}
