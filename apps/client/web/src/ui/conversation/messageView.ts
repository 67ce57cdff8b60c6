// A message as the conversation views draw it, built by their containers from the stores.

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
