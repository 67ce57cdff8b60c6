// The per-conversation catch-up between two identities: the requester lists the message IDs it
// holds of its conversation with the peer and of the groups both are members of; the peer
// answers with what it holds beyond them. Answers are split so that each fits the receiver's
// envelope and list bounds.

import { createLogger } from '../lib/logger';
import { isChatMessage } from '../messaging/chatChecks';
import type { ChatMessage, MessageStore } from '../messaging/messageStore';
import { receivedMessage } from '../messaging/messagingHandlers';
import type { FeatureContext } from '../network/networkFeature';
import { MAX_PEER_MESSAGE, MAX_SENDABLE_MESSAGE, utf8LengthUpTo } from '../network/peerEnvelope';
import { incrementMetric } from '../lib/metrics';
import type { SessionAddress } from '../network/sessionAddress';
import {
  MAX_KNOWN_IDS,
  MAX_SYNC_MESSAGES,
  type SyncRequestPeerMessage,
  type SyncResponsePeerMessage,
} from './syncMessages';

const log = createLogger('cr-sync');
const netLog = createLogger('webrtc');

/** A bulk answer waits while more than this is queued on the channel, until it drains. */
const SEND_QUEUE_HIGH = 1024 * 1024;
const SEND_QUEUE_LOW = 256 * 1024;

/** One answer stays this far below what a channel sends and a receiver takes, for its own fields. */
const RESPONSE_TEXT_BUDGET = Math.min(MAX_PEER_MESSAGE, MAX_SENDABLE_MESSAGE) - 4096;

/** What the exchange needs to know of the groups (above it; handed in from the root). */
export interface SharedGroups {
  /** The held groups whose member list names both peers. */
  sharedGroupIds(localPeerId: string, peerId: string): string[];
  /** Whether the held group's member list names the peer. */
  isGroupMember(groupId: string, peerId: string): boolean;
}

export const NO_SHARED_GROUPS: SharedGroups = {
  sharedGroupIds: () => [],
  isGroupMember: () => false,
};

export class ConversationExchange {
  /** The sessions whose previous request is still being answered, by "{peer}:{device}". */
  private readonly answering = new Set<string>();

  constructor(
    private readonly messages: MessageStore,
    private readonly groups: SharedGroups,
  ) {}

  /**
   * Asks one device of the peer for what this side lacks: each device may hold messages the
   * others do not. At most the newest 5000 IDs are listed (the receiver refuses a longer
   * list), with the oldest of them as `sinceId`: the peer answers nothing older.
   */
  sendRequest(context: FeatureContext, session: SessionAddress): void {
    const local = context.localPeerId;
    const { peerId } = session;
    if (local === null || !context.connMgr.session(session)?.isOpen()) return;
    const groupIds = this.groups.sharedGroupIds(local, peerId);
    const knownIds = this.messages.conversationIds(local, peerId, groupIds);
    if (knownIds.length <= MAX_KNOWN_IDS) {
      context.sendToSession(session, { type: 'sync-request', conversationWith: local, knownIds });
      return;
    }
    const newest = [...knownIds].sort().slice(-MAX_KNOWN_IDS);
    context.sendToSession(session, {
      type: 'sync-request',
      conversationWith: local,
      knownIds: newest,
      sinceId: newest[0],
    });
  }

  /**
   * Answers on the session the request came on (`origin`), to the device that asked, as fast
   * as its channel drains. A request while the previous answer to that session is still going
   * out is dropped: each would otherwise queue another copy of the history.
   */
  async answer(
    context: FeatureContext,
    origin: SessionAddress,
    { knownIds, sinceId }: SyncRequestPeerMessage,
  ): Promise<void> {
    const from = origin.peerId;
    const local = context.localPeerId;
    if (local === null || context.identity === null) return;
    const key = `${from}:${origin.deviceId}`;
    if (this.answering.has(key)) {
      netLog.warn(`dropped sync-request from ${from.slice(0, 8)}: still answering the last one`);
      incrementMetric('webrtc.rate_limited');
      return;
    }
    const groupIds = this.groups.sharedGroupIds(local, from);
    // Texts only: a file offer's record is each side's own, under its own ID.
    let missing = this.messages
      .missingMessages(local, from, knownIds, groupIds)
      .filter((m) => m.messageType === 'text');
    if (sinceId !== undefined) missing = missing.filter((m) => m.id >= sinceId);
    if (missing.length === 0) return;
    this.answering.add(key);
    try {
      for (const batch of batches(missing)) {
        await context.sessionAt(origin)?.waitForBufferedAmountLow(SEND_QUEUE_HIGH, SEND_QUEUE_LOW);
        if (!context.sendToSession(origin, { type: 'sync-response', messages: batch })) return;
      }
    } finally {
      this.answering.delete(key);
    }
  }

  take(context: FeatureContext, from: string, { messages }: SyncResponsePeerMessage): void {
    const local = context.localPeerId;
    if (local === null) return;
    let added = 0;
    let duplicate = 0;
    for (const entry of messages) {
      if (!isChatMessage(entry) || !this.belongs(entry, local, from)) continue;
      const type = (entry as { messageType?: unknown }).messageType;
      if (type !== undefined && type !== 'text') continue;
      const message = receivedMessage(entry);
      if (this.messages.addMessage(message, 'sync')) {
        added += 1;
        if (message.senderPeerId !== local) void this.countUnread(message, local);
      } else {
        duplicate += 1;
      }
    }
    if (duplicate > 0) {
      log.info(`sync-response from ${from.slice(0, 8)}: ${added} new, ${duplicate} duplicate`);
    }
  }

  /** A message the user has not seen yet counts as unread, as when it comes in a chat. */
  private async countUnread(message: ChatMessage, local: string): Promise<void> {
    if ((await this.messages.whenStored(message.id)) !== 'inserted') return;
    this.messages.incrementUnread(
      message.recipientPeerId === local ? message.senderPeerId : message.recipientPeerId,
      'sync',
    );
  }

  private belongs(
    entry: { senderPeerId: string; recipientPeerId: string },
    local: string,
    from: string,
  ): boolean {
    const { senderPeerId: sender, recipientPeerId: recipient } = entry;
    if ((sender === local && recipient === from) || (sender === from && recipient === local)) {
      return true;
    }
    return (
      this.groups.sharedGroupIds(local, from).includes(recipient) &&
      this.groups.isGroupMember(recipient, sender)
    );
  }
}

/** Splits the messages into answers of at most 2000 entries and the text budget each. */
function batches(messages: readonly unknown[]): unknown[][] {
  const out: unknown[][] = [];
  let current: unknown[] = [];
  let size = 0;
  for (const message of messages) {
    // The entry and its separating comma.
    const length = utf8LengthUpTo(JSON.stringify(message), RESPONSE_TEXT_BUDGET) + 1;
    if (
      current.length > 0 &&
      (current.length >= MAX_SYNC_MESSAGES || size + length > RESPONSE_TEXT_BUDGET)
    ) {
      out.push(current);
      current = [];
      size = 0;
    }
    current.push(message);
    size += length;
  }
  if (current.length > 0) out.push(current);
  return out;
}
