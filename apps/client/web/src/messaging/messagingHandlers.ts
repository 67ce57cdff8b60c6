// What this side does with each checked messaging peer message. The dispatcher has checked the
// fields; the claims a message makes about this side's conversations are checked here.

import { invoke } from '../lib/bridge';
import { createLogger } from '../lib/logger';
import { incrementMetric } from '../lib/metrics';
import type { FeatureContext } from '../network/networkFeature';
import { repeatKey } from '../network/repeatFilter';
import type { SessionAddress } from '../network/sessionAddress';
import { MAX_MESSAGE_ID_CHARS, MAX_SENDER_NAME_CHARS, type CheckedChatMessage } from './chatChecks';
import type { ChatMessage } from './messageStore';
import type {
  ChatPeerMessage,
  DeletePeerMessage,
  DisappearingTimerPeerMessage,
  EditPeerMessage,
  PresencePeerMessage,
  ReactionPeerMessage,
  ReceiptPeerMessage,
  TypingPeerMessage,
} from './messagingMessages';
import type { MessagingParts } from './messagingParts';

const log = createLogger('webrtc');
const cryptoLog = createLogger('crypto');

/** A peer may put at most this many different emoji on one message. */
export const MAX_EMOJI_PER_PEER = 16;

const MESSAGE_TYPES = new Set(['text', 'file-offer', 'call-event']);

/** The stored form of a received chat message; fields outside the checks are normalised. */
export function receivedMessage(m: CheckedChatMessage): ChatMessage {
  const replyTo =
    typeof m.replyTo === 'string' &&
    m.replyTo.length > 0 &&
    m.replyTo.length <= MAX_MESSAGE_ID_CHARS
      ? m.replyTo
      : undefined;
  const expiresAt =
    typeof m.expiresAt === 'number' && Number.isFinite(m.expiresAt) && m.expiresAt > 0
      ? m.expiresAt
      : undefined;
  return {
    id: m.id,
    senderPeerId: m.senderPeerId,
    senderName: m.senderName,
    recipientPeerId: m.recipientPeerId,
    body: m.body,
    timestamp: m.timestamp,
    encrypted: m.encrypted === true,
    messageType:
      typeof m.messageType === 'string' && MESSAGE_TYPES.has(m.messageType)
        ? m.messageType
        : 'text',
    ...(replyTo !== undefined ? { replyTo } : {}),
    ...(expiresAt !== undefined ? { expiresAt } : {}),
  };
}

/** A held group's ID, when the message was sent to one. */
function groupOf(parts: MessagingParts, message: ChatMessage | undefined): string | undefined {
  const groups = parts.deps.groups;
  if (!message || !groups?.isGroup(message.recipientPeerId)) return undefined;
  return message.recipientPeerId;
}

/**
 * Whether a follow-up from `from` may touch the message: one of the direct conversation with
 * `from`, or of a held group that lists `from` as a member (a refusal is logged there).
 */
function mayTouch(
  parts: MessagingParts,
  message: ChatMessage | undefined,
  local: string,
  from: string,
): boolean {
  const groupId = groupOf(parts, message);
  if (groupId !== undefined) return parts.deps.groups?.admits(groupId, from) ?? false;
  return isBetween(message, local, from);
}

/** The messages of the conversation between this side and `peerId`. */
function isBetween(message: ChatMessage | undefined, local: string, peerId: string): boolean {
  if (!message) return false;
  return (
    (message.senderPeerId === peerId && message.recipientPeerId === local) ||
    (message.senderPeerId === local && message.recipientPeerId === peerId)
  );
}

async function notifyGroupArrival(parts: MessagingParts, message: ChatMessage) {
  let text = message.body;
  if (message.encrypted) {
    const opened = await parts.deps.groups?.openBody(message.recipientPeerId, message.body);
    if (opened === undefined) {
      cryptoLog.warn('failed to decrypt for notification');
      text = 'New encrypted message';
    } else {
      text = opened;
      parts.store.storePlaintext(message, opened);
    }
  }
  parts.deps.notifyNewMessage?.(message.senderName, text, message.recipientPeerId);
  parts.deps.playMessageSound?.();
}

async function notifyArrival(parts: MessagingParts, message: ChatMessage, from: string) {
  let text = message.body;
  if (message.encrypted) {
    text = 'New encrypted message';
    const key = parts.deps.keyOf(from);
    if (key !== undefined) {
      try {
        text = await invoke('decrypt_from_peer', {
          remoteX25519PublicHex: key,
          remotePeerId: from,
          ciphertextHex: message.body,
        });
        parts.store.storePlaintext(message, text);
      } catch {
        cryptoLog.warn('failed to decrypt for notification');
      }
    }
  }
  parts.deps.notifyNewMessage?.(message.senderName, text, from);
  parts.deps.playMessageSound?.();
}

export function messagingHandlers(parts: MessagingParts) {
  const { store } = parts;

  return {
    /**
     * A direct message to this side. Its receipt goes only once the core holds the row; a
     * repeat of a held message is acknowledged again, a deleted one never.
     */
    async chat(
      context: FeatureContext,
      from: string,
      { message: fields }: ChatPeerMessage,
      origin: SessionAddress,
    ) {
      const local = context.localPeerId;
      if (local === null) return;
      const groups = parts.deps.groups;
      const groupId = groups?.isGroup(fields.recipientPeerId) ? fields.recipientPeerId : null;
      if (fields.recipientPeerId !== local && groupId === null) {
        log.warn('rejected invalid chat message from', from.slice(0, 8));
        incrementMetric('webrtc.rejected');
        return;
      }
      if (groupId !== null && !groups?.admits(groupId, from)) return;
      if (fields.messageType === 'call-event') {
        // Each side keeps its own note of a call; one sent as a chat is acknowledged so the
        // sender stops resending it, and kept nowhere.
        context.sendToSession(origin, { type: 'message-delivered', messageIds: [fields.id] });
        return;
      }
      const name = fields.senderName;
      if (name !== '' && name.length <= MAX_SENDER_NAME_CHARS) {
        parts.deps.recordDisplayName?.(from, name);
      }
      const message = receivedMessage(fields);
      const isNew = store.addMessage(message, 'peer');
      if (!isNew && store.isDeleted(message.id)) return;
      const outcome = await store.whenStored(message.id);
      if (outcome === null || outcome === 'failed') return;
      if (isNew && outcome === 'inserted') {
        if (groupId !== null) {
          store.incrementUnread(groupId);
          void notifyGroupArrival(parts, message);
        } else {
          store.incrementUnread(from);
          void notifyArrival(parts, message, from);
        }
      }
      // The receipt answers the device that sent the message.
      context.sendToSession(origin, { type: 'message-delivered', messageIds: [message.id] });
    },

    /** Marks only this side's own messages to the sender. */
    receipt(context: FeatureContext, from: string, { type, messageIds }: ReceiptPeerMessage) {
      const local = context.localPeerId;
      if (local === null) return;
      // The first member's receipt raises a group message: its status is the best of them.
      const ids = messageIds.filter((id) => {
        const message = store.getMessage(id);
        if (message?.senderPeerId !== local) return false;
        return message.recipientPeerId === from || mayTouch(parts, message, local, from);
      });
      if (type === 'message-delivered') store.markDelivered(ids, 'peer');
      else store.markRead(ids, 'peer');
    },

    typing(_context: FeatureContext, from: string, { isTyping }: TypingPeerMessage) {
      parts.typing.handleTyping(from, isTyping);
    },

    presence(
      _context: FeatureContext,
      from: string,
      { status, isBot }: PresencePeerMessage,
      origin: SessionAddress,
    ) {
      parts.remotePresence.record(from, status, isBot, origin.deviceId);
    },

    reaction(context: FeatureContext, from: string, m: ReactionPeerMessage) {
      const local = context.localPeerId;
      if (local === null) return;
      const action = m.action === 'remove' ? 'remove' : 'add';
      if (context.repeatFilter.isRepeat(repeatKey.reaction(action, from, m.messageId, m.emoji)))
        return;
      if (!mayTouch(parts, store.getMessage(m.messageId), local, from)) return;
      if (action === 'remove') {
        store.removeReaction(m.messageId, m.emoji, from, 'peer');
        return;
      }
      if (
        !store.hasReacted(m.messageId, m.emoji, from) &&
        store.emojiCountOf(m.messageId, from) >= MAX_EMOJI_PER_PEER
      ) {
        log.warn(`dropped reaction from ${from.slice(0, 8)}... — over ${MAX_EMOJI_PER_PEER} emoji`);
        return;
      }
      store.addReaction(m.messageId, m.emoji, from, 'peer');
    },

    edit(context: FeatureContext, from: string, m: EditPeerMessage) {
      if (context.repeatFilter.isRepeat(repeatKey.edit(from, m.messageId, m.newBody))) return;
      const message = store.getMessage(m.messageId);
      if (message && message.senderPeerId !== from) {
        log.warn(`rejected message-edit from ${from.slice(0, 8)}... — not the original sender`);
        return;
      }
      const groupId = groupOf(parts, message);
      if (groupId !== undefined && !parts.deps.groups?.admits(groupId, from)) return;
      store.editMessage(m.messageId, m.newBody, m.encrypted === true, 'peer');
    },

    deleted(context: FeatureContext, from: string, { messageIds }: DeletePeerMessage) {
      for (const id of messageIds) {
        if (context.repeatFilter.isRepeat(repeatKey.delete(from, id))) continue;
        const message = store.getMessage(id);
        if (!message) continue;
        if (message.senderPeerId !== from) {
          log.warn(
            `rejected message-deleted from ${from.slice(0, 8)}... — not the original sender`,
          );
          continue;
        }
        const groupId = groupOf(parts, message);
        if (groupId !== undefined && !parts.deps.groups?.admits(groupId, from)) continue;
        store.deleteMessage(id, 'peer');
      }
    },

    disappearingTimer(
      _context: FeatureContext,
      from: string,
      { duration }: DisappearingTimerPeerMessage,
    ) {
      if (duration === 0) parts.disappearingTimers.delete(from);
      else parts.disappearingTimers.set(from, duration);
      log.info(`peer ${from.slice(0, 8)} set disappearing timer to ${duration}ms`);
    },
  };
}
