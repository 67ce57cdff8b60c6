import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { createLogger } from '../../lib/logger';
import { mergeById } from '../../messaging/conversationKey';
import type { ChatMessage } from '../../messaging/messageStore';
import { WINDOW_SIDE_ROWS, type SearchActions } from '../../search/searchActions';
import type { JumpRequest } from './MessageList';

const log = createLogger('db');

/**
 * The conversation a list draws while it jumps to a message: the store's rows, and when the
 * message is not among them, the stored rows around it, which this view holds itself (the
 * store's eviction would drop them) until the user is back at the end of the list.
 */
export function useHeldWindow({
  conversationKey,
  conversation,
  jump,
  messageWindow,
  shown,
}: {
  /** Another conversation starts with nothing held. */
  conversationKey: string;
  conversation: readonly ChatMessage[];
  /** The message to jump to; a new `seq` asks again. */
  jump: JumpRequest | null;
  messageWindow: SearchActions['messageWindow'];
  /** Which rows the list draws (the store's conversation was filtered the same way). */
  shown(message: ChatMessage): boolean;
}) {
  const [held, setHeld] = useState<readonly ChatMessage[] | null>(null);
  const [request, setRequest] = useState<JumpRequest | null>(null);
  const [heldFor, setHeldFor] = useState(conversationKey);
  if (heldFor !== conversationKey) {
    setHeldFor(conversationKey);
    setHeld(null);
    setRequest(null);
  }
  const conversationRef = useRef(conversation);
  useLayoutEffect(() => {
    conversationRef.current = conversation;
  }, [conversation]);

  useEffect(() => {
    if (jump === null) return;
    if (conversationRef.current.some((message) => message.id === jump.messageId)) {
      setRequest(jump);
      return;
    }
    let current = true;
    messageWindow(jump.messageId, WINDOW_SIDE_ROWS, WINDOW_SIDE_ROWS).then(
      (rows) => {
        if (!current) return;
        setHeld(rows.filter(shown));
        setRequest(jump);
      },
      (error: unknown) => log.warn('failed to load the rows around a message:', error),
    );
    return () => {
      current = false;
    };
    // `shown` is a rule, not state: a new function for the same rule must not load again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [jump, messageWindow]);

  const messages = useMemo(() => {
    if (held === null || held.length === 0) return conversation;
    const inStore = new Set(conversation.map((message) => message.id));
    return mergeById(
      conversation,
      held.filter((message) => !inStore.has(message.id)),
    );
  }, [conversation, held]);

  const onBackAtEnd = useCallback(() => setHeld(null), []);

  // Older held rows, page by page, while the held rows start the list.
  const heldRef = useRef(held);
  useLayoutEffect(() => {
    heldRef.current = held;
  }, [held]);
  const loadOlderHeld = useCallback(async (): Promise<boolean> => {
    const first = heldRef.current?.[0];
    if (!first) return false;
    const rows = await messageWindow(first.id, WINDOW_SIDE_ROWS, 0);
    const older = rows.filter((message) => message.id < first.id && shown(message));
    if (older.length > 0) setHeld((now) => (now ? [...older, ...now] : now));
    return rows.length > WINDOW_SIDE_ROWS;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [messageWindow]);

  return { messages, jumpRequest: request, onBackAtEnd, holding: held !== null, loadOlderHeld };
}
