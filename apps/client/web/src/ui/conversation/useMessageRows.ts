import { useMemo } from 'react';
import type { ChatMessage, MessageStore } from '../../messaging/messageStore';
import { avatarPattern } from '../common/avatarPattern';
import type { MessageRows, MessageView, ReactionChip } from './messageView';

/**
 * The rows of a conversation for the message list. Views are built only for the rows drawn
 * (and the reply bar), once per change of what they show.
 */
export function useMessageRows({
  conversation,
  store,
  localPeerId,
  reactionVersion,
  isOwn,
  labelOf,
  textOf,
  tintSenders = false,
}: {
  conversation: readonly ChatMessage[];
  store: Pick<MessageStore, 'getMessage' | 'reactionsOf' | 'displayStatus'>;
  localPeerId: string;
  /** Moves when reactions change. */
  reactionVersion: number;
  isOwn(message: ChatMessage): boolean;
  /** The sender's label: the own name for the user's messages. */
  labelOf(message: ChatMessage): string;
  textOf(message: ChatMessage): string;
  /** Names other senders in their avatar's colour. */
  tintSenders?: boolean;
}): MessageRows {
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
        status: own ? store.displayStatus(message, localPeerId) : null,
        quote: quoted
          ? { id: quoted.id, senderLabel: labelOf(quoted), text: textOf(quoted) }
          : null,
        reactions: chips,
      };
    };
    return {
      ids: conversation.map((message) => message.id),
      timestampAt: (index) => conversation[index]?.timestamp ?? 0,
      viewAt: (index) => {
        let view = built.get(index);
        if (!view) {
          const message = conversation[index];
          if (!message) throw new RangeError(`no message row ${index}`);
          view = viewOf(message);
          built.set(index, view);
        }
        return view;
      },
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [conversation, store, localPeerId, reactionVersion, isOwn, labelOf, textOf, tintSenders]);
}
