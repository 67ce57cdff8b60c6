import { useMemo } from 'react';
import type { ChatMessage, MessageStore } from '../../messaging/messageStore';
import { avatarPattern } from '../common/avatarPattern';
import { createLogger } from '../../lib/logger';
import { callEventText } from '../calls/callEventText';
import {
  fileOfferOf,
  type MessageRows,
  type MessageView,
  type QuotedMessage,
  type ReactionChip,
} from './messageView';

const log = createLogger('app');

/** Views kept per generation; the older generation is dropped when the newer one fills. */
const VIEWS_PER_GENERATION = 1000;

/**
 * Views by message ID in two generations: a view that is asked for again moves to the newer
 * one, so the drawn rows stay cached however far the list is scrolled.
 */
class ViewCache {
  private newer = new Map<string, MessageView>();
  private older = new Map<string, MessageView>();
  private ids: readonly string[] = [];

  /** `fresh`, or the ID list handed out before when it has the same IDs. */
  stableIds(fresh: readonly string[]): readonly string[] {
    if (!sameIds(fresh, this.ids)) this.ids = fresh;
    return this.ids;
  }

  get(id: string): MessageView | undefined {
    const view = this.newer.get(id);
    if (view) return view;
    const old = this.older.get(id);
    if (old) this.set(id, old);
    return old;
  }

  set(id: string, view: MessageView): void {
    if (this.newer.size >= VIEWS_PER_GENERATION && !this.newer.has(id)) {
      this.older = this.newer;
      this.newer = new Map();
    }
    this.newer.set(id, view);
  }
}

function sameChips(a: readonly ReactionChip[], b: readonly ReactionChip[]): boolean {
  return (
    a.length === b.length &&
    a.every((chip, i) => {
      const other = b[i]!;
      return chip.emoji === other.emoji && chip.count === other.count && chip.mine === other.mine;
    })
  );
}

function sameQuote(a: QuotedMessage | null, b: QuotedMessage | null): boolean {
  if (a === null || b === null) return a === b;
  return a.id === b.id && a.senderLabel === b.senderLabel && a.text === b.text;
}

/** Whether two views of one message draw the same. */
export function sameView(a: MessageView, b: MessageView): boolean {
  return (
    a.id === b.id &&
    a.senderPeerId === b.senderPeerId &&
    a.senderLabel === b.senderLabel &&
    a.own === b.own &&
    a.senderColor === b.senderColor &&
    a.text === b.text &&
    a.timestamp === b.timestamp &&
    a.editedAt === b.editedAt &&
    a.status === b.status &&
    (a.file?.fileId ?? null) === (b.file?.fileId ?? null) &&
    sameCallEvent(a, b) &&
    sameQuote(a.quote, b.quote) &&
    sameChips(a.reactions, b.reactions)
  );
}

function sameCallEvent(a: MessageView, b: MessageView): boolean {
  if (a.callEvent === undefined || b.callEvent === undefined) return a.callEvent === b.callEvent;
  if (a.callEvent === null || b.callEvent === null) return a.callEvent === b.callEvent;
  return a.callEvent.text === b.callEvent.text && a.callEvent.missed === b.callEvent.missed;
}

function sameIds(a: readonly string[], b: readonly string[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

function fileOfferView(body: string) {
  const offer = fileOfferOf(body);
  if (offer === null) log.warn('failed to parse file-offer body');
  return offer;
}

/**
 * The rows of a conversation for the message list. Views are built only for the rows drawn
 * (and the reply bar). A message whose view draws as before keeps the very same view object,
 * and the ID list stays the same array while the conversation's IDs are unchanged, so a change
 * to one message re-renders one row.
 */
export function useMessageRows({
  conversation,
  store,
  localPeerId,
  messageVersion,
  reactionVersion,
  isOwn,
  labelOf,
  textOf,
  tintSenders = false,
}: {
  conversation: readonly ChatMessage[];
  store: Pick<MessageStore, 'getMessage' | 'reactionsOf' | 'displayStatus'>;
  localPeerId: string;
  /** Moves when messages or their marks change; marks leave `conversation` as it was. */
  messageVersion: number;
  /** Moves when reactions change. */
  reactionVersion: number;
  isOwn(message: ChatMessage): boolean;
  /** The sender's label: the own name for the user's messages. */
  labelOf(message: ChatMessage): string;
  textOf(message: ChatMessage): string;
  /** Names other senders in their avatar's colour. */
  tintSenders?: boolean;
}): MessageRows {
  const views = useMemo(() => new ViewCache(), []);
  const ids = useMemo(
    () => views.stableIds(conversation.map((message) => message.id)),
    [views, conversation],
  );

  return useMemo((): MessageRows => {
    const built = new Map<number, MessageView>();
    const viewOf = (message: ChatMessage): MessageView => {
      const own = isOwn(message);
      const quoted = message.replyTo ? store.getMessage(message.replyTo) : undefined;
      const reactions = store.reactionsOf(message.id);
      const chips: ReactionChip[] = reactions
        ? [...reactions].map(([emoji, peers]) => ({
            emoji,
            count: peers.length,
            mine: peers.includes(localPeerId),
          }))
        : [];
      return {
        id: message.id,
        senderPeerId: message.senderPeerId,
        senderLabel: labelOf(message),
        own,
        senderColor: tintSenders && !own ? avatarPattern(message.senderPeerId).color : null,
        text: textOf(message),
        timestamp: message.timestamp,
        editedAt: message.edited ? (message.editedAt ?? message.timestamp) : null,
        // A file offer's state is its transfer's, drawn on its card.
        status:
          own && message.messageType !== 'file-offer'
            ? store.displayStatus(message, localPeerId)
            : null,
        quote: quoted
          ? { id: quoted.id, senderLabel: labelOf(quoted), text: textOf(quoted) }
          : null,
        reactions: chips,
        file: message.messageType === 'file-offer' ? fileOfferView(message.body) : null,
        ...(message.messageType === 'call-event' && { callEvent: callEventText(message.body) }),
      };
    };
    return {
      ids,
      timestampAt: (index) => conversation[index]?.timestamp ?? 0,
      viewAt: (index) => {
        let view = built.get(index);
        if (!view) {
          const message = conversation[index];
          if (!message) throw new RangeError(`no message row ${index}`);
          view = viewOf(message);
          const kept = views.get(message.id);
          if (kept && sameView(kept, view)) view = kept;
          else views.set(message.id, view);
          built.set(index, view);
        }
        return view;
      },
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [
    views,
    ids,
    conversation,
    store,
    localPeerId,
    messageVersion,
    reactionVersion,
    isOwn,
    labelOf,
    textOf,
    tintSenders,
  ]);
}
