// The message record every part of messaging shares, and its forms toward the core.

import type { ChatMessagePayload, ChatMessageRow } from '../lib/bridge';

export interface ChatMessage {
  readonly id: string;
  readonly senderPeerId: string;
  readonly senderName: string;
  /** A peer ID, or a group ID for a group message. */
  readonly recipientPeerId: string;
  /** Plain text, or lower-case hex ciphertext when `encrypted`. */
  readonly body: string;
  readonly timestamp: number;
  readonly encrypted: boolean;
  readonly messageType: string;
  readonly replyTo?: string;
  readonly expiresAt?: number;
  readonly edited?: boolean;
  readonly editedAt?: number;
}

// Start-up builds tens of thousands of these: fields are set in place, not spread.
export function fromRow(row: ChatMessageRow): ChatMessage {
  const message: {
    -readonly [K in keyof ChatMessage]: ChatMessage[K];
  } = {
    id: row.id,
    senderPeerId: row.senderPeerId,
    senderName: row.senderName,
    recipientPeerId: row.recipientPeerId,
    body: row.body,
    timestamp: row.timestamp,
    encrypted: row.encrypted,
    messageType: row.messageType || 'text',
  };
  if (row.replyTo) message.replyTo = row.replyTo;
  if (row.expiresAt > 0) message.expiresAt = row.expiresAt;
  if (row.edited) {
    message.edited = true;
    message.editedAt = row.editedAt;
  }
  return message;
}

export function toPayload(message: ChatMessage): ChatMessagePayload {
  return {
    id: message.id,
    senderPeerId: message.senderPeerId,
    senderName: message.senderName,
    recipientPeerId: message.recipientPeerId,
    body: message.body,
    timestamp: message.timestamp,
    encrypted: message.encrypted,
    messageType: message.messageType,
    ...(message.replyTo !== undefined ? { replyTo: message.replyTo } : {}),
    ...(message.expiresAt !== undefined ? { expiresAt: message.expiresAt } : {}),
  };
}

/** The plaintext cache key: the ID, and for an edited message also the edit time. */
export function cacheKeyOf(message: ChatMessage): string {
  return message.edited && message.editedAt !== undefined
    ? `${message.id}:${message.editedAt}`
    : message.id;
}
