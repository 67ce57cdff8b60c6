// The peer messages of direct conversations: chat messages, receipts, typing, presence,
// reactions, edits, deletions and the disappearing-message timer, with their checks and rate
// keys. Group conversations reuse these types with a group ID as recipient.

import { isFiniteNumber, isNonEmptyString, isStringList } from '../network/fieldChecks';
import { peerRoute, type FeatureContext } from '../network/networkFeature';
import {
  accept,
  refuse,
  silently,
  type PeerMessageRoute,
  type PeerMessageRoutes,
} from '../network/peerMessageRoute';
import { isBodyWithinBound, isChatMessage, type CheckedChatMessage } from './chatChecks';

export const MAX_EMOJI = 32;

export type ChatPeerMessage = { type: 'chat'; message: CheckedChatMessage };
type ReceiptType = 'message-delivered' | 'message-read';
export type ReceiptPeerMessage = {
  [T in ReceiptType]: { type: T; messageIds: string[] };
}[ReceiptType];
export type TypingPeerMessage = { type: 'typing'; isTyping: boolean };
export type PresencePeerMessage = {
  type: 'presence';
  status: 'online' | 'away';
  isBot?: unknown;
};
export type ReactionPeerMessage = {
  type: 'message-reaction';
  messageId: string;
  emoji: string;
  action?: unknown;
};
export type EditPeerMessage = {
  type: 'message-edit';
  messageId: string;
  newBody: string;
  encrypted?: unknown;
};
export type DeletePeerMessage = { type: 'message-deleted'; messageIds: string[] };
export type DisappearingTimerPeerMessage = { type: 'set-disappearing-timer'; duration: number };

function receipt(type: ReceiptType): PeerMessageRoute<FeatureContext, unknown> {
  return peerRoute({
    check: (f) =>
      isStringList(f.messageIds)
        ? accept<ReceiptPeerMessage>({ type, messageIds: f.messageIds })
        : silently(),
    rateKey: type,
  });
}

/** The routes of the messaging family; handlers join them as the feature is built. */
export const MESSAGING_ROUTES: PeerMessageRoutes<FeatureContext> = {
  chat: peerRoute({
    check: (f, from) =>
      isChatMessage(f.message) && f.message.senderPeerId === from
        ? accept<ChatPeerMessage>({ type: 'chat', message: f.message })
        : refuse('rejected invalid chat message from', from.slice(0, 8)),
  }),
  'message-delivered': receipt('message-delivered'),
  'message-read': receipt('message-read'),
  typing: peerRoute({
    check: (f) =>
      typeof f.isTyping === 'boolean'
        ? accept<TypingPeerMessage>({ type: 'typing', isTyping: f.isTyping })
        : silently(),
    rateKey: 'typing',
  }),
  presence: peerRoute({
    check: (f) =>
      f.status === 'online' || f.status === 'away'
        ? accept<PresencePeerMessage>({ type: 'presence', status: f.status, isBot: f.isBot })
        : silently(),
    rateKey: 'presence',
  }),
  'message-reaction': peerRoute({
    check: (f) =>
      isNonEmptyString(f.messageId) && isNonEmptyString(f.emoji) && f.emoji.length <= MAX_EMOJI
        ? accept<ReactionPeerMessage>({
            type: 'message-reaction',
            messageId: f.messageId,
            emoji: f.emoji,
            action: f.action,
          })
        : silently(),
    rateKey: 'message-reaction',
  }),
  'message-edit': peerRoute({
    check: (f) =>
      isNonEmptyString(f.messageId) &&
      isNonEmptyString(f.newBody) &&
      isBodyWithinBound(f.newBody, f.encrypted)
        ? accept<EditPeerMessage>({
            type: 'message-edit',
            messageId: f.messageId,
            newBody: f.newBody,
            encrypted: f.encrypted,
          })
        : silently(),
  }),
  'message-deleted': peerRoute({
    check: (f) =>
      isStringList(f.messageIds)
        ? accept<DeletePeerMessage>({ type: 'message-deleted', messageIds: f.messageIds })
        : silently(),
  }),
  'set-disappearing-timer': peerRoute({
    check: (f, from) =>
      isFiniteNumber(f.duration) && f.duration >= 0
        ? accept<DisappearingTimerPeerMessage>({
            type: 'set-disappearing-timer',
            duration: f.duration,
          })
        : refuse('rejected invalid set-disappearing-timer from', from.slice(0, 8)),
    rateKey: 'set-disappearing-timer',
  }),
};
