// The web layer's model of every cached conversation: messages in ID order, their marks, the
// reactions on them, unread counts and decrypted bodies. Every change is written through to
// the core; each row's writes run in order (`RowWrites`), so a mark or an edit never overtakes
// the insert of its row.

import { invoke, type ChatMessageRow, type SearchResult } from '../lib/bridge';
import { createLogger } from '../lib/logger';
import { incrementMetric } from '../lib/metrics';
import {
  ChangeEmitter,
  type ChangeSource,
  type ReadableStore,
  type StoreListener,
} from '../lib/store';
import {
  conversationKey,
  groupConversationKey,
  insertById,
  lowerBound,
  mergeById,
} from './conversationKey';
import { cacheKeyOf, fromRow, toPayload, type ChatMessage } from './chatMessage';
import { ReactionBook } from './reactionBook';
import { RowWrites } from './rowWrites';
import { ulid } from './ulid';

const log = createLogger('db');
const cryptoLog = createLogger('crypto');

export const MAX_CACHED_MESSAGES = 50_000;
export const MAX_EVICTED_AT_ONCE = 5_000;
export const MAX_DELETED_IDS = 50_000;
export const MAX_PLAINTEXTS = 5_000;
export const PERSIST_ATTEMPTS = 3;
export const EXPIRY_SWEEP_MS = 10_000;
/** Start-up reads only the newest rows; older ones come page by page (`loadOlder`). */
export const STARTUP_ROW_LIMIT = 50_000;
export const OLDER_PAGE_ROWS = 200;
/** Most IDs one read of stored rows by ID takes. */
export const MAX_ROWS_BY_ID = 1000;
/** Up to this many rows at once are inserted one by one; more are merged in one pass. */
const FEW_ROWS = 8;

export type { ChatMessage } from './chatMessage';

export type DisplayStatus = 'failed' | 'read' | 'delivered' | 'sent' | 'queued';

/** How an insert ended: a new row, a row the core already held, or three refusals. */
export type StoreOutcome = 'inserted' | 'present' | 'failed';

export interface MessageStoreOptions {
  /** Whether an ID names a known group; its messages are filed under the group too. */
  isGroup?: (id: string) => boolean;
  /** Runs the eviction when the web view is idle. */
  scheduleIdle?: (task: () => void) => void;
  /** The wait before the k-th retry of an insert is k times this. */
  retryDelayMs?: number;
  now?: () => number;
}

/** The stored rows of the IDs, read in slices the core takes, by ID. */
async function readRowsById(ids: readonly string[]): Promise<Map<string, ChatMessageRow>> {
  const rows = new Map<string, ChatMessageRow>();
  for (let at = 0; at < ids.length; at += MAX_ROWS_BY_ID) {
    const slice = ids.slice(at, at + MAX_ROWS_BY_ID);
    for (const row of await invoke('db_get_messages_by_ids', { ids: slice })) rows.set(row.id, row);
  }
  return rows;
}

function defaultScheduleIdle(task: () => void): void {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(() => task());
  else setTimeout(task, 0);
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class MessageStore implements ReadableStore<number> {
  private list: ChatMessage[] = [];
  private readonly byId = new Map<string, ChatMessage>();
  private readonly conversations = new Map<string, ChatMessage[]>();
  private readonly conversationReads = new Map<string, readonly ChatMessage[]>();
  private readonly senderNames = new Map<string, string | undefined>();
  private readonly deleted = new Set<string>();
  // Marks live as long as their message; none is dropped by a bound.
  private readonly sent = new Set<string>();
  private readonly delivered = new Set<string>();
  private readonly read = new Set<string>();
  private readonly failed = new Set<string>();
  private readonly plaintexts = new Map<string, string>();
  private readonly reactions = new ReactionBook();
  private unread: ReadonlyMap<string, number> = new Map();
  private readonly inserts = new Map<string, Promise<StoreOutcome>>();
  private readonly writes = new RowWrites();

  private readonly messageChanges = new ChangeEmitter();
  private readonly reactionChanges = new ChangeEmitter();
  private readonly unreadChanges = new ChangeEmitter();
  private readonly rowWrites = new ChangeEmitter();
  /**
   * Whether the cache holds every stored message: the start-up read took them all and nothing
   * was evicted since. Only then may a replicated row older than a conversation's cached
   * window join it without leaving a gap behind it.
   */
  private holdsAll = true;

  private openConversation: string | null = null;
  private evictionPending = false;
  private sweepTimer: ReturnType<typeof setInterval> | null = null;

  private readonly isGroup: (id: string) => boolean;
  private readonly scheduleIdle: (task: () => void) => void;
  private readonly retryDelayMs: number;
  private readonly now: () => number;

  constructor(options: MessageStoreOptions = {}) {
    this.isGroup = options.isGroup ?? (() => false);
    this.scheduleIdle = options.scheduleIdle ?? defaultScheduleIdle;
    this.retryDelayMs = options.retryDelayMs ?? 1000;
    this.now = options.now ?? Date.now;
  }

  // ---- change notification ----

  /** The message change counter: moves on every change of messages and marks. */
  get version(): number {
    return this.messageChanges.version;
  }

  readonly subscribe = (listener: StoreListener): (() => void) =>
    this.messageChanges.subscribe(listener);

  readonly getSnapshot = (): number => this.messageChanges.version;

  /**
   * Told after each write of a message row (insert, mark, edit, deletion) has reached the
   * core: the moment the replication feed may have moved.
   */
  onRowsWritten(listener: () => void): () => void {
    return this.rowWrites.subscribe(listener);
  }

  /** Runs a write of message rows in their order and tells `onRowsWritten` once it succeeded. */
  private writeRows<T>(ids: readonly string[], write: () => Promise<T>): Promise<T> {
    return this.writes.run(ids, write).then((result) => {
      this.rowWrites.emit({ source: 'local' });
      return result;
    });
  }

  /** The reactions, with their own counter. */
  readonly reactionStore: ReadableStore<number> = {
    subscribe: (listener) => this.reactionChanges.subscribe(listener),
    getSnapshot: () => this.reactionChanges.version,
  };

  /** The unread counts by conversation ID; a fresh map on every change. */
  readonly unreadStore: ReadableStore<ReadonlyMap<string, number>> = {
    subscribe: (listener) => this.unreadChanges.subscribe(listener),
    getSnapshot: () => this.unread,
  };

  // A conversation's read copy is dropped where its array changes (`index`, `forget`,
  // `replace`), so a change of marks alone hands the views the same array as before.
  private changed(source: ChangeSource): void {
    this.senderNames.clear();
    this.messageChanges.emit({ source });
  }

  // ---- adding and marking ----

  createMessage(
    senderPeerId: string,
    senderName: string,
    recipientPeerId: string,
    body: string,
    encrypted = false,
    messageType = 'text',
    replyTo?: string,
    expiresAt?: number,
  ): ChatMessage {
    const timestamp = this.now();
    return {
      id: ulid(timestamp),
      senderPeerId,
      senderName,
      recipientPeerId,
      body,
      timestamp,
      encrypted,
      messageType,
      ...(replyTo ? { replyTo } : {}),
      ...(expiresAt ? { expiresAt } : {}),
    };
  }

  /** True when the message was new and is now cached; its row is written in the background. */
  addMessage(message: ChatMessage, source: ChangeSource = 'local'): boolean {
    if (this.byId.has(message.id)) {
      incrementMetric('messages.duplicate');
      return false;
    }
    if (this.deleted.has(message.id)) return false;
    this.enter(message);
    this.insertSorted(message);
    this.checkEviction();
    incrementMetric('messages.received');
    this.changed(source);
    this.persist(message);
    if (!message.encrypted && message.messageType === 'text') {
      this.indexForSearch(message.id, message.body, message.senderName, message.timestamp);
    }
    return true;
  }

  /**
   * How the row of a cached message stands once its insert has settled: "inserted" when that
   * insert made the row. None for an ID that is not cached.
   */
  async whenStored(id: string): Promise<StoreOutcome | null> {
    const pending = this.inserts.get(id);
    if (pending) return pending;
    if (!this.byId.has(id)) return null;
    return this.failed.has(id) ? 'failed' : 'present';
  }

  /** Writes the row again after its insert failed; the message loses its failed mark. */
  retryPersist(id: string): void {
    const message = this.byId.get(id);
    if (!message || !this.failed.has(id)) return;
    this.clearFailed(id);
    this.persist(message);
  }

  private persist(message: ChatMessage): void {
    const insert = this.writes.run([message.id], () => this.insertRow(message));
    this.inserts.set(message.id, insert);
    void insert.then(() => {
      if (this.inserts.get(message.id) === insert) this.inserts.delete(message.id);
    });
  }

  private async insertRow(message: ChatMessage): Promise<StoreOutcome> {
    const payload = toPayload(message);
    for (let attempt = 1; ; attempt += 1) {
      try {
        const added = await invoke('db_add_message', { message: payload });
        if (added) this.rowWrites.emit({ source: 'local' });
        return added ? 'inserted' : 'present';
      } catch (error) {
        if (attempt < PERSIST_ATTEMPTS) {
          log.warn(`persist failed (attempt ${attempt}/${PERSIST_ATTEMPTS}), retrying:`, error);
          await sleep(this.retryDelayMs * attempt);
          continue;
        }
        log.error(`failed to persist message after ${PERSIST_ATTEMPTS} attempts:`, error);
        incrementMetric('messages.persist_failed');
        this.markFailed(message.id);
        return 'failed';
      }
    }
  }

  markSent(id: string): void {
    if (!this.byId.has(id) || this.sent.has(id)) return;
    this.sent.add(id);
    this.changed('local');
    void this.writeRows([id], () => invoke('db_mark_delivered', { id, status: 1 })).catch(
      (error: unknown) => log.warn('failed to persist delivery status:', error),
    );
  }

  /**
   * The channel to the other peer closed: the local peer's texts to it that it never
   * confirmed may not have reached it, so they show queued again until the next flush takes
   * them. Only the view's mark goes back; the stored status only ever rises.
   */
  requeueUnconfirmed(localPeerId: string, otherPeerId: string): void {
    const back = this.undeliveredMessages(localPeerId, otherPeerId).filter((m) =>
      this.sent.has(m.id),
    );
    if (back.length === 0) return;
    for (const message of back) this.sent.delete(message.id);
    this.changed('local');
  }

  /** Delivered (and sent) marks for the cached IDs not yet delivered. */
  markDelivered(ids: readonly string[], source: ChangeSource = 'peer'): void {
    const added = ids.filter((id) => this.byId.has(id) && !this.delivered.has(id));
    if (added.length === 0) return;
    for (const id of added) {
      this.delivered.add(id);
      this.sent.add(id);
    }
    this.changed(source);
    void this.writeRows(added, () =>
      invoke('db_mark_delivered_batch', { ids: added, status: 2 }),
    ).catch((error: unknown) => log.warn('failed to persist delivered status:', error));
  }

  /** Read, delivered and sent marks for the cached IDs not yet read. */
  markRead(ids: readonly string[], source: ChangeSource = 'peer'): void {
    const added = ids.filter((id) => this.byId.has(id) && !this.read.has(id));
    if (added.length === 0) return;
    for (const id of added) {
      this.read.add(id);
      this.delivered.add(id);
      this.sent.add(id);
    }
    this.changed(source);
    void this.writeRows(added, () =>
      invoke('db_mark_delivered_batch', { ids: added, status: 3 }),
    ).catch((error: unknown) => log.warn('failed to persist read status:', error));
  }

  markFailed(id: string): void {
    if (this.failed.has(id)) return;
    this.failed.add(id);
    this.changed('local');
  }

  clearFailed(id: string): void {
    if (this.failed.delete(id)) this.changed('local');
  }

  hasReadMark(id: string): boolean {
    return this.read.has(id);
  }

  editMessage(
    id: string,
    newBody: string,
    encrypted = false,
    source: ChangeSource = 'local',
  ): boolean {
    const message = this.byId.get(id);
    if (!message) return false;
    this.plaintexts.delete(cacheKeyOf(message));
    const editedAt = this.now();
    this.replace({ ...message, body: newBody, encrypted, edited: true, editedAt });
    this.changed(source);
    void this.writeRows([id], () =>
      invoke('db_edit_message', { id, newBody, encrypted, editedAt }),
    ).catch((error: unknown) => log.error('failed to persist message edit:', error));
    return true;
  }

  deleteMessage(id: string, source: ChangeSource = 'local'): boolean {
    const message = this.byId.get(id);
    if (!message) return false;
    this.list.splice(lowerBound(this.list, id), 1);
    const hadReactions = this.forget(message);
    this.rememberDeleted(id);
    this.changed(source);
    if (hadReactions) this.reactionChanges.emit({ source });
    void this.writeRows([id], () => invoke('db_delete_single_message', { id })).catch(
      (error: unknown) => log.error('failed to persist message deletion:', error),
    );
    return true;
  }

  deleteConversation(localPeerId: string, otherPeerId: string): void {
    const between = (m: ChatMessage) =>
      (m.senderPeerId === localPeerId && m.recipientPeerId === otherPeerId) ||
      (m.senderPeerId === otherPeerId && m.recipientPeerId === localPeerId);
    const removed = this.list.filter(between);
    if (removed.length > 0) {
      this.list = this.list.filter((m) => !between(m));
      let hadReactions = false;
      for (const message of removed) {
        hadReactions = this.forget(message) || hadReactions;
        this.rememberDeleted(message.id);
      }
      this.changed('local');
      if (hadReactions) this.reactionChanges.emit({ source: 'local' });
    }
    void this.writeRows(
      removed.map((m) => m.id),
      () => invoke('db_delete_messages_for_peer', { peerId1: localPeerId, peerId2: otherPeerId }),
    ).catch((error: unknown) => log.error('failed to delete messages for peer:', error));
  }

  clearAllMessages(): void {
    this.list = [];
    for (const structure of [
      this.byId,
      this.conversations,
      this.conversationReads,
      this.deleted,
      this.sent,
      this.delivered,
      this.read,
      this.failed,
      this.plaintexts,
      this.reactions,
    ]) {
      structure.clear();
    }
    this.changed('local');
    this.reactionChanges.emit({ source: 'local' });
    void this.writes
      .runAfterAll(async () => {
        await invoke('db_clear_messages');
        await invoke('db_clear_deleted_messages');
        this.rowWrites.emit({ source: 'local' });
      })
      .catch((error: unknown) => log.error('failed to clear messages from database:', error));
  }

  // ---- reading ----

  getMessage(id: string): ChatMessage | undefined {
    return this.byId.get(id);
  }

  isDeleted(id: string): boolean {
    return this.deleted.has(id);
  }

  /** Every cached message in ID order; the same array until the next change. */
  allMessages(): readonly ChatMessage[] {
    return this.list;
  }

  /** The `senderName` of the newest cached message from the peer that has one. */
  newestSenderName(peerId: string): string | undefined {
    if (this.senderNames.has(peerId)) return this.senderNames.get(peerId);
    let name: string | undefined;
    for (let i = this.list.length - 1; i >= 0; i -= 1) {
      const message = this.list[i]!;
      if (message.senderPeerId === peerId && message.senderName !== '') {
        name = message.senderName;
        break;
      }
    }
    this.senderNames.set(peerId, name);
    return name;
  }

  getConversation(peerA: string, peerB: string): readonly ChatMessage[] {
    return this.read_(conversationKey(peerA, peerB));
  }

  getGroupConversation(groupId: string): readonly ChatMessage[] {
    return this.read_(groupConversationKey(groupId));
  }

  private read_(key: string): readonly ChatMessage[] {
    let copy = this.conversationReads.get(key);
    if (!copy) {
      copy = Object.freeze([...(this.conversations.get(key) ?? [])]);
      this.conversationReads.set(key, copy);
    }
    return copy;
  }

  displayStatus(message: ChatMessage, localPeerId: string): DisplayStatus | null {
    if (message.senderPeerId !== localPeerId) return null;
    if (message.recipientPeerId === localPeerId && !this.sent.has(message.id)) return null;
    if (this.failed.has(message.id)) return 'failed';
    if (this.read.has(message.id)) return 'read';
    if (this.delivered.has(message.id)) return 'delivered';
    if (this.sent.has(message.id)) return 'sent';
    return 'queued';
  }

  /** The local peer's messages to the other peer with neither a sent nor a failed mark. */
  queuedMessages(localPeerId: string, otherPeerId: string): ChatMessage[] {
    return this.ownTo(localPeerId, otherPeerId).filter(
      (m) => !this.sent.has(m.id) && !this.failed.has(m.id),
    );
  }

  /**
   * What a flush sends: the local peer's text messages to the other peer that have no
   * delivered mark and did get stored, in ID order. A sent mark does not prove the peer has
   * the message, so sent ones go again; the peer keeps one copy and acknowledges each.
   */
  undeliveredMessages(localPeerId: string, otherPeerId: string): ChatMessage[] {
    return this.ownTo(localPeerId, otherPeerId).filter(
      (m) => m.messageType === 'text' && !this.delivered.has(m.id) && !this.failed.has(m.id),
    );
  }

  /**
   * The group's counterpart of `undeliveredMessages`: the local peer's stored text messages
   * to the group that no member has confirmed, in ID order.
   */
  undeliveredGroupMessages(localPeerId: string, groupId: string): ChatMessage[] {
    const all = this.conversations.get(groupConversationKey(groupId)) ?? [];
    return all.filter(
      (m) =>
        m.senderPeerId === localPeerId &&
        m.messageType === 'text' &&
        !this.delivered.has(m.id) &&
        !this.failed.has(m.id),
    );
  }

  private ownTo(localPeerId: string, otherPeerId: string): ChatMessage[] {
    const all = this.conversations.get(conversationKey(localPeerId, otherPeerId)) ?? [];
    return all.filter((m) => m.senderPeerId === localPeerId && m.recipientPeerId === otherPeerId);
  }

  receivedIds(otherPeerId: string, localPeerId: string): string[] {
    const all = this.conversations.get(conversationKey(localPeerId, otherPeerId)) ?? [];
    return all
      .filter(
        (m) =>
          m.senderPeerId === otherPeerId &&
          m.recipientPeerId === localPeerId &&
          m.messageType !== 'file-offer',
      )
      .map((m) => m.id);
  }

  groupReceivedIdsBySender(groupId: string, localPeerId: string): Map<string, string[]> {
    const bySender = new Map<string, string[]>();
    for (const m of this.conversations.get(groupConversationKey(groupId)) ?? []) {
      if (m.senderPeerId === localPeerId || m.messageType === 'file-offer') continue;
      const ids = bySender.get(m.senderPeerId) ?? [];
      ids.push(m.id);
      bySender.set(m.senderPeerId, ids);
    }
    return bySender;
  }

  conversationIds(localPeerId: string, otherPeerId: string, groupIds: readonly string[]): string[] {
    const ids = this.getConversation(localPeerId, otherPeerId).map((m) => m.id);
    const seen = new Set(ids);
    for (const groupId of groupIds) {
      for (const m of this.getGroupConversation(groupId)) {
        if (!seen.has(m.id)) {
          seen.add(m.id);
          ids.push(m.id);
        }
      }
    }
    return ids;
  }

  missingMessages(
    localPeerId: string,
    otherPeerId: string,
    knownIds: readonly string[],
    groupIds: readonly string[],
  ): ChatMessage[] {
    const skip = new Set(knownIds);
    const missing: ChatMessage[] = [];
    const take = (messages: readonly ChatMessage[]) => {
      for (const m of messages) {
        if (skip.has(m.id)) continue;
        skip.add(m.id);
        missing.push(m);
      }
    };
    take(this.getConversation(localPeerId, otherPeerId));
    for (const groupId of groupIds) take(this.getGroupConversation(groupId));
    return missing;
  }

  /** The conversation with sealed bodies opened where a key and the core allow. */
  async decryptConversation(
    localPeerId: string,
    otherPeerId: string,
    keyOf: (peerId: string) => string | undefined,
  ): Promise<ChatMessage[]> {
    const messages = this.getConversation(localPeerId, otherPeerId);
    return Promise.all(messages.map((m) => this.decrypted(m, localPeerId, keyOf)));
  }

  private async decrypted(
    message: ChatMessage,
    localPeerId: string,
    keyOf: (peerId: string) => string | undefined,
  ): Promise<ChatMessage> {
    if (!message.encrypted) return message;
    const cached = this.plaintexts.get(cacheKeyOf(message));
    if (cached !== undefined) return { ...message, body: cached, encrypted: false };
    const counterpart =
      message.senderPeerId === localPeerId ? message.recipientPeerId : message.senderPeerId;
    const key = keyOf(counterpart);
    if (key === undefined) return message;
    try {
      const plaintext = await invoke('decrypt_from_peer', {
        remoteX25519PublicHex: key,
        remotePeerId: counterpart,
        ciphertextHex: message.body,
      });
      this.storePlaintext(message, plaintext);
      return { ...message, body: plaintext, encrypted: false };
    } catch {
      cryptoLog.warn('failed to decrypt message');
      return message;
    }
  }

  plaintextOf(message: ChatMessage): string | undefined {
    return this.plaintexts.get(cacheKeyOf(message));
  }

  storePlaintext(message: ChatMessage, plaintext: string): void {
    const key = cacheKeyOf(message);
    this.plaintexts.delete(key);
    this.plaintexts.set(key, plaintext);
    while (this.plaintexts.size > MAX_PLAINTEXTS) {
      this.plaintexts.delete(this.plaintexts.keys().next().value as string);
    }
    this.indexForSearch(message.id, plaintext, message.senderName, message.timestamp);
  }

  // ---- reactions and unread counts ----

  reactionsOf(messageId: string): Map<string, string[]> | null {
    return this.reactions.of(messageId);
  }

  hasReacted(messageId: string, emoji: string, peerId: string): boolean {
    return this.reactions.has(messageId, emoji, peerId);
  }

  /** How many different emoji the peer has on the message. */
  emojiCountOf(messageId: string, peerId: string): number {
    return this.reactions.countOf(messageId, peerId);
  }

  addReaction(
    messageId: string,
    emoji: string,
    peerId: string,
    source: ChangeSource = 'local',
  ): boolean {
    if (!this.reactions.add(messageId, emoji, peerId)) return false;
    this.reactionChanges.emit({ source });
    void this.writes
      .run([messageId], () => invoke('db_add_reaction', { messageId, emoji, peerId }))
      .catch((error: unknown) => log.warn('failed to persist reaction:', error));
    return true;
  }

  removeReaction(
    messageId: string,
    emoji: string,
    peerId: string,
    source: ChangeSource = 'local',
  ): boolean {
    if (!this.reactions.remove(messageId, emoji, peerId)) return false;
    this.reactionChanges.emit({ source });
    void this.writes
      .run([messageId], () => invoke('db_remove_reaction', { messageId, emoji, peerId }))
      .catch((error: unknown) => log.warn('failed to persist reaction removal:', error));
    return true;
  }

  unreadCounts(): ReadonlyMap<string, number> {
    return this.unread;
  }

  incrementUnread(conversationId: string, source: ChangeSource = 'peer'): void {
    this.unread = new Map(this.unread).set(
      conversationId,
      (this.unread.get(conversationId) ?? 0) + 1,
    );
    this.unreadChanges.emit({ source });
  }

  clearUnread(conversationId: string, source: ChangeSource = 'local'): void {
    if (!this.unread.has(conversationId)) return;
    const next = new Map(this.unread);
    next.delete(conversationId);
    this.unread = next;
    this.unreadChanges.emit({ source });
  }

  // ---- search ----

  indexForSearch(
    messageId: string,
    plaintextBody: string,
    senderName: string,
    timestamp: number,
  ): void {
    void this.writes
      .run([messageId], () =>
        invoke('db_index_message', {
          message: { messageId, plaintextBody, senderName: senderName || '', timestamp },
        }),
      )
      .catch((error: unknown) => log.warn('failed to index message for search:', error));
  }

  async searchMessages(query: string, limit?: number): Promise<SearchResult[]> {
    if (query.trim() === '') return [];
    return invoke('db_search_messages', { query, limit: limit ?? null });
  }

  // ---- loading ----

  async loadMessages(): Promise<void> {
    try {
      const pruned = await invoke('db_prune_deleted_ids', { maxKeep: MAX_DELETED_IDS });
      if (pruned > 0) log.info(`pruned ${pruned} stale deleted message IDs`);
      const deletedIds = await invoke('db_get_deleted_message_ids');
      for (const id of deletedIds) this.rememberDeleted(id);
      log.info(`loaded ${deletedIds.length} deleted message IDs`);
    } catch (error) {
      log.warn('failed to load deleted message IDs:', error);
    }

    try {
      const rows = await invoke('db_get_all_messages', { limit: STARTUP_ROW_LIMIT });
      this.holdsAll = rows.length < STARTUP_ROW_LIMIT;
      const taken: ChatMessage[] = [];
      let ascending = true;
      for (const row of rows) {
        if (this.byId.has(row.id) || this.deleted.has(row.id)) continue;
        const message = fromRow(row);
        if (ascending && taken.length > 0 && taken[taken.length - 1]!.id >= message.id) {
          ascending = false;
        }
        this.byId.set(message.id, message);
        this.giveMarks(message.id, row.deliveryStatus);
        taken.push(message);
      }
      if (taken.length > 0) {
        // Rows come in ID order, but earlier cached messages may interleave with them.
        this.list =
          ascending && this.list.length === 0
            ? taken
            : [...this.byId.values()].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
        this.conversations.clear();
        this.conversationReads.clear();
        this.indexAll(this.list);
        this.checkEviction();
        this.changed('local');
      }
      log.info(`loaded ${rows.length} messages from SQLite`);
    } catch (error) {
      log.warn('failed to load messages from SQLite:', error);
    }

    try {
      const reactions = await invoke('db_get_all_reactions');
      for (const row of reactions) this.reactions.add(row.messageId, row.emoji, row.peerId);
      if (reactions.length > 0) this.reactionChanges.emit({ source: 'local' });
      log.info(`loaded ${reactions.length} reactions`);
    } catch (error) {
      log.warn('failed to load reactions', error);
    }
    this.startExpirySweep();
  }

  async loadNewMessages(): Promise<void> {
    const lastId = this.list.at(-1)?.id ?? '';
    try {
      const rows = await invoke('db_get_messages_since', { lastId });
      if (rows.length === 0) return;
      if (this.takeRows(rows) > 0) this.changed('sync');
      log.info(`incrementally loaded ${rows.length} new messages from SQLite`);
    } catch (error) {
      log.warn('failed to load new messages from SQLite:', error);
    }
  }

  /**
   * Takes in the stored rows of the messages that changes from another replica touched: new
   * rows at their ID position, bodies and marks brought up to date, rows no longer stored
   * dropped and remembered as deleted. A row whose stored delivery level fell below the one
   * held here is marked again at the held level, a write that replicates, so every replica
   * settles on the highest. Each row is read after this side's own pending writes of it.
   * A new message to `localPeerId` that no device has reported read counts as unread.
   * Answers how many messages joined the cache.
   */
  async followFeed(ids: readonly string[], localPeerId: string | null = null): Promise<number> {
    const wanted = [...new Set(ids)];
    if (wanted.length === 0) return 0;
    const rows = await this.writes.run(wanted, () => readRowsById(wanted));
    const taken: ChatMessage[] = [];
    const gone: string[] = [];
    const raise = new Map<number, string[]>();
    let changed = false;
    let hadReactions = false;
    for (const id of wanted) {
      const row = rows.get(id);
      const held = this.byId.get(id);
      if (!row) {
        // A row still being written here, or whose write failed, is not the feed's to drop.
        if (this.inserts.has(id) || this.failed.has(id)) continue;
        if (held) {
          this.list.splice(lowerBound(this.list, id), 1);
          hadReactions = this.forget(held) || hadReactions;
          changed = true;
        }
        if (!this.deleted.has(id)) gone.push(id);
        this.rememberDeleted(id);
        continue;
      }
      if (!held) {
        const message = fromRow(row);
        if (!this.joinsWithoutGap(message)) continue;
        this.deleted.delete(id);
        this.byId.set(id, message);
        this.giveMarks(id, row.deliveryStatus);
        taken.push(message);
        continue;
      }
      const stored = fromRow(row);
      if (
        stored.body !== held.body ||
        stored.encrypted !== held.encrypted ||
        (stored.edited ?? false) !== (held.edited ?? false) ||
        (stored.editedAt ?? 0) !== (held.editedAt ?? 0)
      ) {
        this.plaintexts.delete(cacheKeyOf(held));
        this.replace(stored);
        changed = true;
      }
      const level = this.levelOf(id);
      if (row.deliveryStatus > level) {
        this.giveMarks(id, row.deliveryStatus);
        changed = true;
      } else if (row.deliveryStatus < level) {
        raise.set(level, [...(raise.get(level) ?? []), id]);
      }
    }
    if (taken.length > 0) {
      const unread = new Map(this.unread);
      for (const message of taken) {
        if (
          localPeerId !== null &&
          message.senderPeerId !== localPeerId &&
          !this.read.has(message.id)
        ) {
          const conversation = this.isGroup(message.recipientPeerId)
            ? message.recipientPeerId
            : message.senderPeerId;
          unread.set(conversation, (unread.get(conversation) ?? 0) + 1);
        }
        if (!message.encrypted && message.messageType === 'text') {
          this.indexForSearch(message.id, message.body, message.senderName, message.timestamp);
        }
      }
      this.mergeAll(taken.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)));
      this.checkEviction();
      changed = true;
      if (
        unread.size !== this.unread.size ||
        [...unread].some(([k, n]) => this.unread.get(k) !== n)
      ) {
        this.unread = unread;
        this.unreadChanges.emit({ source: 'sync' });
      }
    }
    if (changed) this.changed('sync');
    if (hadReactions) this.reactionChanges.emit({ source: 'sync' });
    for (const [status, raised] of raise) {
      void this.writeRows(raised, () =>
        invoke('db_mark_delivered_batch', { ids: raised, status }),
      ).catch((error: unknown) => log.warn('failed to restore delivery status:', error));
    }
    // The deleted-ID list outlives the run, so a peer's late copy cannot bring the row back.
    for (const id of gone) {
      void this.writes
        .run([id], () => invoke('db_delete_single_message', { id }))
        .catch((error: unknown) => log.warn('failed to record replicated deletion:', error));
    }
    return taken.length;
  }

  /** The delivery level the cached marks of a message stand for (0 to 3). */
  private levelOf(id: string): number {
    if (this.read.has(id)) return 3;
    if (this.delivered.has(id)) return 2;
    return this.sent.has(id) ? 1 : 0;
  }

  /**
   * Whether a message read from the core may join the cache: while the cache holds every
   * stored message, always; otherwise only above the oldest cached message of each of its
   * conversations, which holds the rows from there on.
   */
  private joinsWithoutGap(message: ChatMessage): boolean {
    if (this.holdsAll) return true;
    return this.keysOf(message).every((key) => {
      const oldest = this.conversations.get(key)?.[0];
      return oldest !== undefined && oldest.id < message.id;
    });
  }

  /**
   * Reads the page of the direct conversation just older than its oldest cached message.
   * Answers whether the core may hold older rows still.
   */
  async loadOlder(
    localPeerId: string,
    otherPeerId: string,
    limit: number = OLDER_PAGE_ROWS,
  ): Promise<boolean> {
    return this.loadPageBefore(conversationKey(localPeerId, otherPeerId), limit, {
      peerId1: localPeerId,
      peerId2: otherPeerId,
    });
  }

  /** As `loadOlder`, for a group's conversation. */
  async loadOlderInGroup(
    localPeerId: string,
    groupId: string,
    limit: number = OLDER_PAGE_ROWS,
  ): Promise<boolean> {
    return this.loadPageBefore(groupConversationKey(groupId), limit, {
      peerId1: localPeerId,
      groupId,
    });
  }

  private async loadPageBefore(
    key: string,
    limit: number,
    conversation: { peerId1: string; peerId2?: string; groupId?: string },
  ): Promise<boolean> {
    const beforeId = this.conversations.get(key)?.[0]?.id ?? '';
    try {
      const rows = await invoke('db_get_messages_before', { ...conversation, beforeId, limit });
      if (this.takeRows(rows) > 0) this.changed('local');
      return rows.length === limit;
    } catch (error) {
      log.warn('failed to load older messages from SQLite:', error);
      return false;
    }
  }

  private takeRows(rows: readonly ChatMessageRow[]): number {
    const taken: ChatMessage[] = [];
    for (const row of rows) {
      if (this.byId.has(row.id) || this.deleted.has(row.id)) continue;
      const message = fromRow(row);
      this.byId.set(message.id, message);
      this.giveMarks(message.id, row.deliveryStatus);
      taken.push(message);
    }
    if (taken.length === 0) return 0;
    if (taken.length <= FEW_ROWS) {
      for (const message of taken) {
        this.index(message);
        this.insertSorted(message);
      }
    } else {
      this.mergeAll(taken.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)));
    }
    this.checkEviction();
    return taken.length;
  }

  /** Files many new messages, in ID order, with one merge per list they join. */
  private mergeAll(messages: readonly ChatMessage[]): void {
    this.list = mergeById(this.list, messages);
    const byKey = new Map<string, ChatMessage[]>();
    this.forEachKeys(messages, (message, keys) => {
      for (const key of keys) {
        const added = byKey.get(key);
        if (added) added.push(message);
        else byKey.set(key, [message]);
      }
    });
    for (const [key, added] of byKey) {
      this.conversations.set(key, mergeById(this.conversations.get(key) ?? [], added));
      this.conversationReads.delete(key);
    }
  }

  private giveMarks(id: string, deliveryStatus: number): void {
    if (deliveryStatus >= 1) this.sent.add(id);
    if (deliveryStatus >= 2) this.delivered.add(id);
    if (deliveryStatus >= 3) this.read.add(id);
  }

  // ---- the expiry sweep ----

  startExpirySweep(): void {
    if (this.sweepTimer !== null) return;
    this.sweepTimer = setInterval(() => this.sweepExpired(), EXPIRY_SWEEP_MS);
  }

  stopExpirySweep(): void {
    if (this.sweepTimer !== null) clearInterval(this.sweepTimer);
    this.sweepTimer = null;
  }

  private sweepExpired(): void {
    const now = this.now();
    const expired = this.list.filter((m) => (m.expiresAt ?? 0) > 0 && (m.expiresAt ?? 0) <= now);
    for (const message of expired) this.deleteMessage(message.id);
  }

  // ---- eviction ----

  /**
   * The conversation the view shows, by its key (`conversationKey`, `groupConversationKey`),
   * or null. Eviction spares its messages, so pages read with `loadOlder` stay.
   */
  setOpenConversation(key: string | null): void {
    this.openConversation = key;
    this.checkEviction();
  }

  private checkEviction(): void {
    if (this.list.length <= MAX_CACHED_MESSAGES || this.evictionPending) return;
    this.evictionPending = true;
    this.scheduleIdle(() => this.evict());
  }

  private evict(): void {
    this.evictionPending = false;
    let excess = Math.min(MAX_EVICTED_AT_ONCE, this.list.length - MAX_CACHED_MESSAGES);
    if (excess <= 0) return;
    const kept: ChatMessage[] = [];
    let evicted = 0;
    let hadReactions = false;
    let i = 0;
    let sender = '';
    let recipient = '';
    let open = false;
    for (const message of this.list) {
      if (excess === 0) break;
      i += 1;
      // Neighbours mostly share a conversation: its key is built once per run.
      if (message.senderPeerId !== sender || message.recipientPeerId !== recipient) {
        sender = message.senderPeerId;
        recipient = message.recipientPeerId;
        open = this.isOpen(message);
      }
      if (open) {
        kept.push(message);
        continue;
      }
      hadReactions = this.forget(message) || hadReactions;
      evicted += 1;
      excess -= 1;
    }
    if (evicted === 0) return;
    this.holdsAll = false;
    this.list = kept.concat(this.list.slice(i));
    log.info(`evicted ${evicted} oldest messages from memory cache`);
    this.changed('local');
    if (hadReactions) this.reactionChanges.emit({ source: 'local' });
  }

  private isOpen(message: ChatMessage): boolean {
    const open = this.openConversation;
    if (open === null) return false;
    return (
      conversationKey(message.senderPeerId, message.recipientPeerId) === open ||
      groupConversationKey(message.recipientPeerId) === open
    );
  }

  // ---- structure ----

  private enter(message: ChatMessage): void {
    this.byId.set(message.id, message);
    this.index(message);
  }

  private indexAll(messages: readonly ChatMessage[]): void {
    this.forEachKeys(messages, (message, keys) => this.index(message, keys));
  }

  /** Each message with its conversation keys; runs of one sender and recipient share them. */
  private forEachKeys(
    messages: readonly ChatMessage[],
    visit: (message: ChatMessage, keys: readonly string[]) => void,
  ): void {
    let sender = '';
    let recipient = '';
    let keys: string[] = [];
    for (const message of messages) {
      if (message.senderPeerId !== sender || message.recipientPeerId !== recipient) {
        sender = message.senderPeerId;
        recipient = message.recipientPeerId;
        keys = this.keysOf(message);
      }
      visit(message, keys);
    }
  }

  private index(message: ChatMessage, keys: readonly string[] = this.keysOf(message)): void {
    for (const key of keys) {
      let messages = this.conversations.get(key);
      if (!messages) {
        messages = [];
        this.conversations.set(key, messages);
      }
      insertById(messages, message);
      this.conversationReads.delete(key);
    }
  }

  private keysOf(message: ChatMessage): string[] {
    const keys = [conversationKey(message.senderPeerId, message.recipientPeerId)];
    if (this.isGroup(message.recipientPeerId))
      keys.push(groupConversationKey(message.recipientPeerId));
    return keys;
  }

  private insertSorted(message: ChatMessage): void {
    insertById(this.list, message);
  }

  private replace(message: ChatMessage): void {
    this.byId.set(message.id, message);
    this.list[lowerBound(this.list, message.id)] = message;
    for (const key of this.keysOf(message)) {
      const messages = this.conversations.get(key);
      if (!messages) continue;
      const at = lowerBound(messages, message.id);
      if (messages[at]?.id === message.id) messages[at] = message;
      this.conversationReads.delete(key);
    }
  }

  /** Drops a message from every structure but the list; answers whether it had reactions. */
  private forget(message: ChatMessage): boolean {
    const { id } = message;
    this.byId.delete(id);
    for (const key of this.keysOf(message)) {
      const messages = this.conversations.get(key);
      if (!messages) continue;
      const at = lowerBound(messages, id);
      if (messages[at]?.id === id) messages.splice(at, 1);
      if (messages.length === 0) this.conversations.delete(key);
      this.conversationReads.delete(key);
    }
    this.plaintexts.delete(cacheKeyOf(message));
    this.plaintexts.delete(id);
    this.sent.delete(id);
    this.delivered.delete(id);
    this.read.delete(id);
    this.failed.delete(id);
    return this.reactions.delete(id);
  }

  private rememberDeleted(id: string): void {
    this.deleted.delete(id);
    this.deleted.add(id);
    while (this.deleted.size > MAX_DELETED_IDS) {
      this.deleted.delete(this.deleted.values().next().value as string);
    }
  }
}
