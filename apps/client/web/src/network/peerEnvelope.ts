// The envelope every peer message shares: one JSON object per data-channel text message, with
// a non-empty `type` and the protocol version `v`.

/** The protocol version this side speaks and writes. */
export const PEER_PROTOCOL_VERSION = 1;

/** A peer message may be at most this long, in UTF-16 code units and in UTF-8 bytes alike. */
export const MAX_PEER_MESSAGE = 512 * 1024;
/**
 * The longest text a Chromium data channel sends (the `max-message-size` it offers, 262,144
 * bytes); a longer `send()` fails and closes the channel. Senders that split long answers stay
 * under both limits.
 */
export const MAX_SENDABLE_MESSAGE = 256 * 1024;

/** What every outgoing peer message has: its type and any fields of that type. */
export interface OutgoingPeerMessage {
  type: string;
  [field: string]: unknown;
}

/** The text of a message for the wire: its own fields, then `v` (replacing any it had). */
export function wire(message: OutgoingPeerMessage): string {
  const { v: _ignored, ...fields } = message;
  return JSON.stringify({ ...fields, v: PEER_PROTOCOL_VERSION });
}

/**
 * The UTF-8 length of `text`, counted only until it passes `limit` (the answer is then
 * `limit + 1`), so an oversized text is not walked to its end.
 */
export function utf8LengthUpTo(text: string, limit: number): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && isLowSurrogate(text.charCodeAt(i + 1))) {
      bytes += 4;
      i++;
    } else bytes += 3; // the rest of the BMP, and a lone surrogate as U+FFFD
    if (bytes > limit) return limit + 1;
  }
  return bytes;
}

function isLowSurrogate(unit: number): boolean {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

/** Whether a received text is over the limit; the cheap length test runs first. */
export function isOversized(text: string): boolean {
  if (text.length > MAX_PEER_MESSAGE) return true;
  // Every code unit takes at most 3 UTF-8 bytes, so short texts need no walk.
  if (text.length * 3 <= MAX_PEER_MESSAGE) return false;
  return utf8LengthUpTo(text, MAX_PEER_MESSAGE) > MAX_PEER_MESSAGE;
}

/** A received message that passed the envelope checks. */
export interface PeerEnvelope {
  type: string;
  /** The version the peer wrote; 1 when it wrote none. */
  version: number;
  fields: Record<string, unknown>;
}

export type EnvelopeReading =
  | { ok: true; envelope: PeerEnvelope }
  | { ok: false; problem: 'oversized' | 'not-json' | 'no-type' };

/** Reads one received data-channel message: size, JSON, then `type`. */
export function readEnvelope(data: unknown): EnvelopeReading {
  if (typeof data !== 'string') return { ok: false, problem: 'not-json' };
  if (isOversized(data)) return { ok: false, problem: 'oversized' };
  let parsed: unknown;
  try {
    parsed = JSON.parse(data);
  } catch {
    return { ok: false, problem: 'not-json' };
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
    return { ok: false, problem: 'no-type' };
  }
  const fields = parsed as Record<string, unknown>;
  if (typeof fields.type !== 'string' || fields.type.length === 0) {
    return { ok: false, problem: 'no-type' };
  }
  const version = typeof fields.v === 'number' ? fields.v : PEER_PROTOCOL_VERSION;
  return { ok: true, envelope: { type: fields.type, version, fields } };
}
