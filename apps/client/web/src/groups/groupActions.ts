// What the views ask of groups: create, add, remove, leave and delete, and the group chat
// (send, edit, delete, react, read receipts), plus opening group bodies for display. Chat
// travels in the direct messages' peer messages with the group ID as recipient, encrypted once
// under the group key. Operations on one group run one at a time.

import { createLogger } from '../lib/logger';
import { incrementMetric } from '../lib/metrics';
import { MAX_BODY_CHARS } from '../messaging/chatChecks';
import { groupConversationKey } from '../messaging/conversationKey';
import type { ChatMessage } from '../messaging/messageStore';
import { MAX_RECEIPT_IDS } from '../messaging/messagingActions';
import { MessageTooLongError } from '../messaging/messageTooLongError';
import { isWindowSeen } from '../messaging/windowSeen';
import { GroupInputError, NO_IDENTITY, TOO_MANY_MEMBERS } from './groupErrors';
import { sendInvites } from './groupInvite';
import { fanOut, isOpen, type GroupParts } from './groupParts';
import { MAX_GROUP_MEMBERS, MAX_NEW_GROUP_NAME_CHARS, type Group } from './groupRecord';
import { removeAndRotate } from './groupRotation';
import { openGroupBody } from './groupBodies';

const cryptoLog = createLogger('crypto');
const syncLog = createLogger('cr-sync');

export interface GroupsActions {
  /**
   * Makes a group of this side and the given peers and invites those online. Rejects with a
   * `GroupInputError` for a blank or over-long name, no peer, or more than 256 members, and
   * with "no identity" when none is unlocked.
   */
  createGroup(name: string, memberPeerIds: readonly string[]): Promise<Group>;
  /** The creator adds peers: they get the current key, every member the new record. */
  addGroupMember(groupId: string, peerIds: readonly string[]): Promise<void>;
  /** The creator takes a member out; the key is replaced for those who stay. */
  removeGroupMember(groupId: string, peerId: string): Promise<void>;
  /** Tells the members and forgets the group; its later invitations are refused. */
  leaveGroup(groupId: string): Promise<void>;
  /** Leaves while a member; once removed, only forgets the group here. */
  deleteGroup(groupId: string): Promise<void>;
  /** Null when nothing was sent (no identity, group not held or not a member, sealing failed). */
  sendGroupMessage(groupId: string, text: string, replyTo?: string): Promise<ChatMessage | null>;
  sendGroupEditMessage(groupId: string, messageId: string, text: string): Promise<boolean>;
  sendGroupDeleteMessage(groupId: string, messageId: string): Promise<void>;
  sendGroupReaction(groupId: string, messageId: string, emoji: string): Promise<void>;
  /**
   * Reports the members' messages not yet reported as read, to each sender online, while the
   * user sees the window.
   */
  sendGroupReadReceipts(groupId: string): void;
  /**
   * The view shows the end of the group: receipts and unread clearing, only while the window
   * is visible and focused. Call it again when the window regains focus.
   */
  markGroupSeen(groupId: string): void;
  /** Opens sealed group bodies into the plaintext cache, trying the current key, then older ones. */
  decryptGroupMessages(groupId: string, messages: readonly ChatMessage[]): Promise<void>;
  /** Whether this side is in the group's member list (false once removed). */
  isGroupMember(groupId: string): boolean;
  /** The group conversation on screen, or null; eviction spares it. */
  setOpenGroup(groupId: string | null): void;
  /** Reads the next older page of the group's conversation; answers whether more may follow. */
  loadOlderInGroup(groupId: string): Promise<boolean>;
}

function checkLength(text: string): void {
  if (text.length > MAX_BODY_CHARS) throw new MessageTooLongError(text.length);
}

type Sealed = { body: string; encrypted: boolean };

async function seal(parts: GroupParts, groupId: string, text: string): Promise<Sealed> {
  const key = parts.store.getGroupKey(groupId);
  if (key === undefined) return { body: text, encrypted: false };
  const body = await parts.core('encrypt_group_message', { keyHex: key, plaintext: text });
  return { body, encrypted: true };
}

export function groupsActions(parts: GroupParts): GroupsActions {
  const { store, groupChain } = parts;
  const messages = parts.deps.messages;
  const localPeerId = () => parts.context?.localPeerId ?? null;
  /** The group when this side is in it. */
  const joined = (groupId: string): Group | undefined => {
    const group = store.getGroup(groupId);
    const local = localPeerId();
    return local !== null && group?.members.includes(local) ? group : undefined;
  };
  const createdHere = (group: Group | undefined) =>
    group !== undefined && group.creatorPeerId === localPeerId();

  const leave = (groupId: string) =>
    groupChain.run(groupId, async () => {
      const group = store.getGroup(groupId);
      if (group) fanOut(parts, group, { type: 'group-leave', groupId });
      await store.rememberLeft(groupId);
      await store.deleteGroup(groupId, 'local');
      syncLog.info(`left group ${groupId.slice(0, 8)}...`);
    });

  const seen = () => (parts.deps.isWindowSeen ?? isWindowSeen)();

  const sendGroupReadReceipts = (groupId: string): void => {
    const local = localPeerId();
    if (local === null || !seen() || !joined(groupId)) return;
    for (const [sender, ids] of messages.groupReceivedIdsBySender(groupId, local)) {
      if (!isOpen(parts, sender)) continue;
      const unreported = ids.filter((id) => !messages.hasReadMark(id));
      for (let at = 0; at < unreported.length; at += MAX_RECEIPT_IDS) {
        const messageIds = unreported.slice(at, at + MAX_RECEIPT_IDS);
        if (!parts.context?.sendToPeer(sender, { type: 'message-read', messageIds })) break;
        messages.markRead(messageIds, 'local');
      }
    }
  };

  return {
    async createGroup(name, memberPeerIds) {
      const identity = parts.context?.identity;
      if (!identity) throw new Error(NO_IDENTITY);
      const trimmed = name.trim();
      if (trimmed.length === 0) throw new GroupInputError('Group name is required');
      if (trimmed.length > MAX_NEW_GROUP_NAME_CHARS) {
        throw new GroupInputError(
          `Group name can have at most ${MAX_NEW_GROUP_NAME_CHARS} characters`,
        );
      }
      const local = identity.public_key;
      const others = [...new Set(memberPeerIds)].filter((id) => id !== local);
      if (others.length === 0) throw new GroupInputError('Pick at least one contact');
      const members = [local, ...others];
      if (members.length > MAX_GROUP_MEMBERS) throw new GroupInputError(TOO_MANY_MEMBERS);
      const group = await store.createGroupRecord(trimmed, members, local);
      await groupChain.run(group.id, () =>
        sendInvites(
          parts.core,
          parts.context,
          group,
          store.getGroupKey(group.id),
          others.filter((member) => isOpen(parts, member)),
          parts.deps.keyOf,
        ),
      );
      return group;
    },

    addGroupMember: (groupId, peerIds) =>
      groupChain.run(groupId, async () => {
        const group = store.getGroup(groupId);
        if (!group || !createdHere(group)) return;
        const added = [...new Set(peerIds)].filter((id) => !group.members.includes(id));
        if (added.length === 0) return;
        if (group.members.length + added.length > MAX_GROUP_MEMBERS) {
          throw new GroupInputError(TOO_MANY_MEMBERS);
        }
        await store.replaceMembers(groupId, [...group.members, ...added], 'local');
        const next = store.getGroup(groupId);
        if (!next) return;
        const local = localPeerId();
        const reachable = next.members.filter((m) => m !== local && isOpen(parts, m));
        const held = reachable.filter((member) => !added.includes(member));
        const joining = reachable.filter((member) => added.includes(member));
        const { core, context, deps } = parts;
        // Members held before learn the new list; the new ones also get the key.
        await Promise.all([
          sendInvites(core, context, next, undefined, held, deps.keyOf),
          sendInvites(core, context, next, store.getGroupKey(groupId), joining, deps.keyOf),
        ]);
      }),

    removeGroupMember: (groupId, peerId) =>
      groupChain.run(groupId, async () => {
        const group = store.getGroup(groupId);
        if (!group?.members.includes(peerId) || peerId === localPeerId()) return;
        // Members accept a removal only from the creator, so only the creator makes one.
        if (!createdHere(group)) return;
        await removeAndRotate(parts, groupId, peerId, true);
      }),

    leaveGroup: leave,

    async deleteGroup(groupId) {
      if (joined(groupId)) return leave(groupId);
      await groupChain.run(groupId, () => store.deleteGroup(groupId, 'local'));
    },

    sendGroupMessage: async (groupId, text, replyTo) => {
      checkLength(text);
      return groupChain.run(groupId, async () => {
        const identity = parts.context?.identity;
        const group = joined(groupId);
        if (!identity || !group) return null;
        let sealed: Sealed;
        try {
          sealed = await seal(parts, groupId, text);
        } catch (error) {
          cryptoLog.error('group encryption failed — message not sent:', error);
          return null;
        }
        const message = messages.createMessage(
          identity.public_key,
          identity.display_name,
          groupId,
          sealed.body,
          sealed.encrypted,
          'text',
          replyTo,
        );
        messages.addMessage(message, 'local');
        if (sealed.encrypted) messages.storePlaintext(message, text);
        incrementMetric('messages.sent');
        if (fanOut(parts, group, { type: 'chat', message })) messages.markSent(message.id);
        return message;
      });
    },

    sendGroupEditMessage: async (groupId, messageId, text) => {
      checkLength(text);
      return groupChain.run(groupId, async () => {
        const group = joined(groupId);
        const original = messages.getMessage(messageId);
        if (!group || original?.senderPeerId !== localPeerId()) return false;
        if (original.recipientPeerId !== groupId) return false;
        let sealed: Sealed;
        try {
          sealed = await seal(parts, groupId, text);
        } catch (error) {
          cryptoLog.error('group encryption failed — edit not sent:', error);
          return false;
        }
        if (!messages.editMessage(messageId, sealed.body, sealed.encrypted, 'local')) return false;
        const edited = messages.getMessage(messageId);
        if (sealed.encrypted && edited) messages.storePlaintext(edited, text);
        fanOut(parts, group, {
          type: 'message-edit',
          messageId,
          newBody: sealed.body,
          encrypted: sealed.encrypted,
        });
        return true;
      });
    },

    sendGroupDeleteMessage: (groupId, messageId) =>
      groupChain.run(groupId, async () => {
        const message = messages.getMessage(messageId);
        if (message?.recipientPeerId !== groupId) return;
        const own = message.senderPeerId === localPeerId();
        if (!messages.deleteMessage(messageId, 'local')) return;
        const group = joined(groupId);
        // Only the author's deletion reaches the members; they would refuse any other.
        if (own && group)
          fanOut(parts, group, { type: 'message-deleted', messageIds: [messageId] });
      }),

    sendGroupReaction: (groupId, messageId, emoji) =>
      groupChain.run(groupId, async () => {
        const local = localPeerId();
        const group = joined(groupId);
        if (local === null || !group) return;
        if (messages.getMessage(messageId)?.recipientPeerId !== groupId) return;
        const action = messages.hasReacted(messageId, emoji, local) ? 'remove' : 'add';
        if (action === 'remove') messages.removeReaction(messageId, emoji, local);
        else messages.addReaction(messageId, emoji, local);
        fanOut(parts, group, { type: 'message-reaction', messageId, emoji, action });
      }),

    sendGroupReadReceipts,

    markGroupSeen(groupId) {
      if (!seen()) return;
      sendGroupReadReceipts(groupId);
      messages.clearUnread(groupId);
    },

    async decryptGroupMessages(groupId, list) {
      // All calls go out at once, in the given order (newest first), as the direct view's do.
      const opened = list.map(async (message) => {
        if (!message.encrypted || messages.plaintextOf(message) !== undefined) return;
        const plaintext = await openGroupBody(parts, groupId, message.body);
        if (plaintext === undefined) cryptoLog.warn('failed to decrypt group message');
        else messages.storePlaintext(message, plaintext);
      });
      await Promise.all(opened);
    },

    isGroupMember: (groupId) => joined(groupId) !== undefined,

    setOpenGroup(groupId) {
      parts.openGroupId = groupId;
      messages.setOpenConversation(groupId === null ? null : groupConversationKey(groupId));
    },

    async loadOlderInGroup(groupId) {
      const local = localPeerId();
      if (local === null) return false;
      return messages.loadOlderInGroup(local, groupId);
    },
  };
}
