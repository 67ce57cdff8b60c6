import { useMemo, useState } from 'react';
import type { ChatMessage } from '../../messaging/messageStore';
import type { ReplyTarget } from './Composer';
import type { MessageRows } from './messageView';

/** The message being edited and the one being replied to; both reset when `target` changes. */
export function useReplyAndEdit({
  target,
  rows,
  conversation,
  isOwn,
}: {
  /** The peer or group the view shows. */
  target: string;
  rows: MessageRows;
  conversation: readonly ChatMessage[];
  isOwn(message: ChatMessage): boolean;
}) {
  const [editingId, setEditingId] = useState<string | null>(null);
  const [replyToId, setReplyToId] = useState<string | null>(null);
  const [shownTarget, setShownTarget] = useState(target);
  if (shownTarget !== target) {
    setShownTarget(target);
    setEditingId(null);
    setReplyToId(null);
  }

  const replyTarget = useMemo((): ReplyTarget | null => {
    if (!replyToId) return null;
    const index = rows.ids.lastIndexOf(replyToId);
    if (index < 0) return null;
    const view = rows.viewAt(index);
    return {
      messageId: view.id,
      senderLabel: view.own ? 'yourself' : view.senderLabel,
      text: view.text,
    };
  }, [replyToId, rows]);

  /** Up in an empty composer: edit the last own text (file offers and call events have none). */
  const editLast = () => {
    for (let i = conversation.length - 1; i >= 0; i -= 1) {
      const message = conversation[i];
      if (message && message.messageType === 'text' && isOwn(message)) {
        setEditingId(message.id);
        return;
      }
    }
  };

  return { editingId, setEditingId, replyTarget, setReplyToId, editLast };
}
