// What the views ask of direct conversations: send, retry, edit, delete, react, receipts,
// typing, presence, older pages and which conversation is open. Edits, deletions, reactions,
// typing and receipts are not queued: without an open session they go nowhere.

import { createLogger } from '../lib/logger';
import { incrementMetric } from '../lib/metrics';
import type { OutgoingPeerMessage } from '../network/peerEnvelope';
import { MAX_BODY_CHARS } from './chatChecks';
import { conversationKey } from './conversationKey';
import { MessageTooLongError } from './messageTooLongError';
import type { ChatMessage } from './messageStore';
import type { MessagingParts } from './messagingParts';
import type { PeerPresence } from './presence';
import { sealFor } from './sealing';
import { isWindowSeen } from './windowSeen';

const log = createLogger('webrtc');
const cryptoLog = createLogger('crypto');
const syncLog = createLogger('cr-sync');

/** The most IDs one "message-read" lists; receivers ignore longer lists whole. */
export const MAX_RECEIPT_IDS = 1000;

export interface MessagingActions {
  /** Stores the message and sends it when the session is open; null when nothing was made. */
  sendChatMessage(peerId: string, text: string, replyTo?: string): Promise<ChatMessage | null>;
  retryMessage(peerId: string, messageId: string): void;
  sendTypingIndicator(peerId: string, isTyping: boolean): void;
  /** Reports the peer's messages not yet reported as read, while the user sees the window. */
  sendReadReceipts(peerId: string): void;
  /**
   * The view shows the end of the peer's conversation: read receipts and unread clearing, but
   * only while the window is visible and focused. Call it again when the window regains focus.
   */
  markConversationSeen(peerId: string): void;
  sendReaction(peerId: string, messageId: string, emoji: string): void;
  /** False when nothing changed (unknown, not own, or sealing failed). */
  sendEditMessage(peerId: string, messageId: string, text: string): Promise<boolean>;
  sendDeleteMessage(peerId: string, messageId: string): void;
  getPeerPresence(peerId: string): PeerPresence;
  isBot(peerId: string): boolean;
  typingPeerIds(): Set<string>;
  /** Reads the next older page of the conversation; answers whether more may follow. */
  loadOlder(peerId: string): Promise<boolean>;
  /** The direct conversation on screen, or null; eviction spares it. */
  setOpenConversation(peerId: string | null): void;
}

function checkLength(text: string): void {
  if (text.length > MAX_BODY_CHARS) throw new MessageTooLongError(text.length);
}

/** Sends when the session is open; answers whether the channel took it. */
function trySend(parts: MessagingParts, peerId: string, message: OutgoingPeerMessage): boolean {
  return parts.context?.sendToPeer(peerId, message) ?? false;
}

/**
 * Sends the peer's undelivered own text messages in ID order, stopping at the first the
 * channel does not take. Each one taken gets the sent mark.
 */
export function flushQueue(parts: MessagingParts, peerId: string): void {
  const local = parts.context?.localPeerId;
  if (!local || !parts.context?.connMgr.get(peerId)?.isOpen()) return;
  if (parts.deps.holdsQueue?.()) return;
  let sent = 0;
  for (const message of parts.store.undeliveredMessages(local, peerId)) {
    let taken: boolean;
    try {
      taken = trySend(parts, peerId, { type: 'chat', message });
    } catch (error) {
      log.warn('failed to flush queued message', error);
      break;
    }
    if (!taken) {
      log.warn('failed to flush queued message');
      break;
    }
    parts.store.markSent(message.id);
    sent += 1;
  }
  if (sent > 0) syncLog.info(`flushed ${sent} queued messages to ${peerId.slice(0, 8)}...`);
}

export function messagingActions(parts: MessagingParts): MessagingActions {
  const { store } = parts;
  const localPeerId = () => parts.context?.localPeerId ?? null;
  const seen = () => (parts.deps.isWindowSeen ?? isWindowSeen)();

  const sendReadReceipts = (peerId: string): void => {
    const local = localPeerId();
    if (local === null || !seen()) return;
    const unreported = store.receivedIds(peerId, local).filter((id) => !store.hasReadMark(id));
    // The read mark on a received message records that it was reported, across restarts too.
    for (let at = 0; at < unreported.length; at += MAX_RECEIPT_IDS) {
      const messageIds = unreported.slice(at, at + MAX_RECEIPT_IDS);
      if (!trySend(parts, peerId, { type: 'message-read', messageIds })) return;
      store.markRead(messageIds, 'local');
    }
  };

  return {
    async sendChatMessage(peerId, text, replyTo) {
      const identity = parts.context?.identity;
      if (!identity) return null;
      checkLength(text);
      let sealed;
      try {
        sealed = await sealFor(peerId, text, parts.deps.keyOf);
      } catch (error) {
        cryptoLog.error('encryption failed — message not sent:', error);
        return null;
      }
      const local = identity.public_key;
      const message = store.createMessage(
        local,
        identity.display_name,
        peerId,
        sealed.body,
        sealed.encrypted,
        'text',
        replyTo,
      );
      store.addMessage(message, 'local');
      // A plain body was indexed by addMessage; a sealed one is indexed by its plaintext.
      if (sealed.encrypted) store.storePlaintext(message, text);
      incrementMetric('messages.sent');
      let taken = false;
      try {
        taken = trySend(parts, peerId, { type: 'chat', message });
        if (!taken) {
          log.warn(`cannot send message to ${peerId.slice(0, 8)}... — no open connection`);
        }
      } catch (error) {
        log.warn('failed to send DM', error);
      }
      if (taken) store.markSent(message.id);
      else if (peerId === local && !parts.context?.connMgr.get(local)?.isOpen()) {
        store.markSent(message.id);
      }
      return message;
    },

    retryMessage(peerId, messageId) {
      const message = store.getMessage(messageId);
      if (!message) return;
      // The row was refused: write it again, then send it like any queued message.
      store.retryPersist(messageId);
      try {
        if (trySend(parts, peerId, { type: 'chat', message })) store.markSent(messageId);
      } catch (error) {
        log.warn('failed to send encrypted DM', error);
      }
    },

    sendTypingIndicator(peerId, isTyping) {
      trySend(parts, peerId, { type: 'typing', isTyping });
    },

    sendReadReceipts,

    markConversationSeen(peerId) {
      if (!seen()) return;
      sendReadReceipts(peerId);
      store.clearUnread(peerId);
    },

    sendReaction(peerId, messageId, emoji) {
      const local = localPeerId();
      if (local === null) return;
      const action = store.hasReacted(messageId, emoji, local) ? 'remove' : 'add';
      if (action === 'remove') store.removeReaction(messageId, emoji, local);
      else store.addReaction(messageId, emoji, local);
      trySend(parts, peerId, { type: 'message-reaction', messageId, emoji, action });
    },

    async sendEditMessage(peerId, messageId, text) {
      const local = localPeerId();
      if (local === null) return false;
      checkLength(text);
      if (store.getMessage(messageId)?.senderPeerId !== local) return false;
      let sealed;
      try {
        sealed = await sealFor(peerId, text, parts.deps.keyOf);
      } catch (error) {
        cryptoLog.error('encryption failed — edit not sent:', error);
        return false;
      }
      if (!store.editMessage(messageId, sealed.body, sealed.encrypted, 'local')) return false;
      const edited = store.getMessage(messageId);
      if (sealed.encrypted && edited) store.storePlaintext(edited, text);
      trySend(parts, peerId, {
        type: 'message-edit',
        messageId,
        newBody: sealed.body,
        encrypted: sealed.encrypted,
      });
      return true;
    },

    sendDeleteMessage(peerId, messageId) {
      const own = store.getMessage(messageId)?.senderPeerId === localPeerId();
      if (!store.deleteMessage(messageId, 'local')) return;
      // Only the author's deletion reaches the peer; the peer would refuse any other.
      if (own) trySend(parts, peerId, { type: 'message-deleted', messageIds: [messageId] });
    },

    getPeerPresence(peerId) {
      const open = parts.context?.connMgr.get(peerId)?.isOpen() ?? false;
      // The local ID is "online" while another device of this identity is on the map.
      const ownDevice = peerId === localPeerId() && (parts.deps.isOnNetworkMap?.(peerId) ?? false);
      if (!open && !ownDevice) return 'offline';
      return parts.remotePresence.statusOf(peerId) ?? 'online';
    },

    isBot: (peerId) => parts.remotePresence.isBot(peerId),

    typingPeerIds: () => parts.typing.getTypingPeers(),

    async loadOlder(peerId) {
      const local = localPeerId();
      if (local === null) return false;
      return store.loadOlder(local, peerId);
    },

    setOpenConversation(peerId) {
      const local = localPeerId();
      store.setOpenConversation(
        peerId === null || local === null ? null : conversationKey(local, peerId),
      );
    },
  };
}
