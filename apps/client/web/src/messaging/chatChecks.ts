// The shapes of chat bodies and chat messages a receiver relies on, shared by the chat and edit
// checks. "Characters" are UTF-16 code units, the length JavaScript gives a string.

import { isInteger, isNonEmptyString, isRecord, isString } from '../network/fieldChecks';

/** The longest message ID taken from a peer (ours are 26 characters). */
export const MAX_MESSAGE_ID_CHARS = 64;

/** A longer `senderName` is kept on the message but not taken as the sender's name. */
export const MAX_SENDER_NAME_CHARS = 50;

/** A plain message body, and an edited one, holds at most this many characters. */
export const MAX_BODY_CHARS = 5000;

/**
 * The longest sealed body: the hex text of a 12-byte nonce, the ciphertext and a 16-byte tag
 * around the UTF-8 of a 5000-character body, where one character takes at most 3 bytes.
 */
export const MAX_SEALED_BODY_CHARS = 2 * (MAX_BODY_CHARS * 3 + 12 + 16);

/**
 * Whether a received body is within bounds: plain text up to 5000 characters, a sealed body
 * (`encrypted` true) up to the hex length of a sealed 5000-character text.
 */
export function isBodyWithinBound(body: string, encrypted: unknown): boolean {
  return body.length <= (encrypted === true ? MAX_SEALED_BODY_CHARS : MAX_BODY_CHARS);
}

/** The fields of a chat message a receiver relies on before it looks at anything else. */
export interface CheckedChatMessage {
  id: string;
  senderPeerId: string;
  recipientPeerId: string;
  senderName: string;
  body: string;
  timestamp: number;
  encrypted?: unknown;
  messageType?: unknown;
  replyTo?: unknown;
  expiresAt?: unknown;
}

export function isChatMessage(value: unknown): value is CheckedChatMessage {
  return (
    isRecord(value) &&
    isNonEmptyString(value.id) &&
    value.id.length <= MAX_MESSAGE_ID_CHARS &&
    isNonEmptyString(value.senderPeerId) &&
    isNonEmptyString(value.recipientPeerId) &&
    isString(value.senderName) &&
    isString(value.body) &&
    isBodyWithinBound(value.body, value.encrypted) &&
    isInteger(value.timestamp)
  );
}
