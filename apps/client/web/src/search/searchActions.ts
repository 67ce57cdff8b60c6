// What the search panel and the jump to a hit ask of the core: hits with the conversation
// each belongs to, the stored rows around a message, and dropping stale index entries.

import { invoke, type SearchResult } from '../lib/bridge';
import { createLogger } from '../lib/logger';
import { fromRow, type ChatMessage } from '../messaging/chatMessage';
import { buildSearchQuery } from './searchQuery';

const log = createLogger('db');

/** Rows on either side of a message when its window is read. */
export const WINDOW_SIDE_ROWS = 100;

/** Where a hit was said: a direct conversation (by the other peer) or a group. */
export interface HitConversation {
  readonly kind: 'direct' | 'group';
  readonly id: string;
}

export interface FoundHit extends SearchResult {
  readonly conversation: HitConversation;
}

export interface SearchDeps {
  /** The held message of that ID, if any. */
  getMessage(id: string): ChatMessage | undefined;
  isGroup(id: string): boolean;
  localPeerId(): string | null;
}

export interface SearchActions {
  /** At most `limit` hits for the typed text, best first; none for blank text. */
  search(typed: string, limit: number): Promise<FoundHit[]>;
  /** The stored rows of the message's conversation around it, ascending; none when gone. */
  messageWindow(messageId: string, before: number, after: number): Promise<ChatMessage[]>;
  /** Drops entries of messages no longer stored; failures are only logged. */
  pruneIndex(): Promise<void>;
}

export function conversationOf(
  message: Pick<ChatMessage, 'senderPeerId' | 'recipientPeerId'>,
  deps: Pick<SearchDeps, 'isGroup' | 'localPeerId'>,
): HitConversation {
  if (deps.isGroup(message.recipientPeerId)) return { kind: 'group', id: message.recipientPeerId };
  const other =
    message.senderPeerId === deps.localPeerId() ? message.recipientPeerId : message.senderPeerId;
  return { kind: 'direct', id: other };
}

export function createSearchActions(deps: SearchDeps): SearchActions {
  return {
    async search(typed, limit) {
      const query = buildSearchQuery(typed);
      if (query === '') return [];
      const hits = await invoke('db_search_messages', { query, limit });
      const missing = hits.map((hit) => hit.messageId).filter((id) => !deps.getMessage(id));
      const stored = new Map<string, ChatMessage>();
      if (missing.length > 0) {
        const rows = await invoke('db_get_messages_by_ids', { ids: missing });
        for (const row of rows) stored.set(row.id, fromRow(row));
      }
      // A hit whose message is gone has nowhere to lead: it is left out.
      const found: FoundHit[] = [];
      for (const hit of hits) {
        const message = deps.getMessage(hit.messageId) ?? stored.get(hit.messageId);
        if (message) found.push({ ...hit, conversation: conversationOf(message, deps) });
      }
      return found;
    },

    async messageWindow(messageId, before, after) {
      const rows = await invoke('db_get_message_window', { messageId, before, after });
      return rows.map(fromRow);
    },

    async pruneIndex() {
      try {
        const dropped = await invoke('db_prune_search_index');
        if (dropped > 0) log.info(`pruned ${dropped} stale search entries`);
      } catch (error) {
        log.warn('failed to prune the search index:', error);
      }
    },
  };
}
