// A message as the conversation views draw it, built by their containers from the stores.

import type { CallEventLine } from '../calls/callEventText';

export type DisplayStatus = 'queued' | 'sent' | 'delivered' | 'read' | 'failed';

export const QUICK_REACTIONS = ['👍', '❤️', '😂', '😮', '😢', '🎉'] as const;

export interface ReactionChip {
  readonly emoji: string;
  readonly count: number;
  /** The user is among those who reacted. */
  readonly mine: boolean;
}

export interface QuotedMessage {
  readonly id: string;
  /** "you"/the own name for the user's messages, otherwise the sender's name. */
  readonly senderLabel: string;
  readonly text: string;
}

/** The offer a "file-offer" record stands for. */
export interface FileOfferView {
  readonly fileId: string;
  readonly fileName: string;
  readonly fileSize: number;
}

export interface MessageView {
  readonly id: string;
  readonly senderPeerId: string;
  /** The own display name or "you" for the user's messages, otherwise the sender's name. */
  readonly senderLabel: string;
  readonly own: boolean;
  /** The colour of the sender's name where views tell senders apart (groups); null: default. */
  readonly senderColor?: string | null;
  /** The plaintext when known, otherwise the stored text. */
  readonly text: string;
  readonly timestamp: number;
  readonly editedAt: number | null;
  readonly status: DisplayStatus | null;
  /** The quoted message, when this one replies and the original is known. */
  readonly quote: QuotedMessage | null;
  readonly reactions: readonly ReactionChip[];
  /** A file offer, drawn as its card in place of text; null for a message. */
  readonly file?: FileOfferView | null;
  /**
   * A call-event record, drawn as its one-line entry in place of the message; null when its
   * body is unreadable (drawn as nothing), absent for every other message.
   */
  readonly callEvent?: CallEventLine | null;
}

/** The offer in a "file-offer" record's body; null when the body is not one. */
export function fileOfferOf(body: string): FileOfferView | null {
  try {
    const value = JSON.parse(body) as Record<string, unknown>;
    const { fileId, fileName, fileSize } = value;
    if (typeof fileId !== 'string' || typeof fileName !== 'string') return null;
    if (typeof fileSize !== 'number' || !Number.isFinite(fileSize)) return null;
    return { fileId, fileName, fileSize };
  } catch {
    return null;
  }
}

/** The first `max` characters of a text, with "..." when it was longer. */
export function excerpt(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length > max ? `${chars.slice(0, max).join('')}...` : text;
}

/**
 * The rows of a message list. Only the IDs are listed whole; a row's view is built when it is
 * drawn, so a long conversation costs little more than its drawn window.
 */
export interface MessageRows {
  readonly ids: readonly string[];
  timestampAt(index: number): number;
  viewAt(index: number): MessageView;
}

/** Rows over views built in advance (small lists, tests). */
export function rowsOf(views: readonly MessageView[]): MessageRows {
  return {
    ids: views.map((view) => view.id),
    timestampAt: (index) => views[index]?.timestamp ?? 0,
    viewAt: (index) => {
      const view = views[index];
      if (!view) throw new RangeError(`no message row ${index}`);
      return view;
    },
  };
}
