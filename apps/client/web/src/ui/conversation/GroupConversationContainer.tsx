import { useCallback, useEffect, useMemo, useState } from 'react';
import type { ChatMessage } from '../../messaging/messageStore';
import { createLogger } from '../../lib/logger';
import { settle } from '../common/settle';
import { useStore } from '../hooks/useStore';
import { GroupConversationView } from './GroupConversationView';
import type { MemberRow } from './MemberPanel';
import type { JumpRequest } from './MessageList';
import { useHeldWindow } from './useHeldWindow';
import { isShownRow, useConversationSession, useShownMessages } from './useConversationSession';

const isGroupRow = (message: ChatMessage) => isShownRow(message, false);
import { useMessageRows } from './useMessageRows';
import { useReplyAndEdit } from './useReplyAndEdit';
import { useWindowDecryption } from './useWindowDecryption';

const log = createLogger('app');

/** A group's conversation, fed from the stores; `onClose` returns to the empty state. */
export function GroupConversationContainer({
  groupId,
  sidebarOpen,
  onOpenSidebar,
  onClose,
  jump = null,
}: {
  groupId: string;
  /** A search hit of this group to centre and outline. */
  jump?: JumpRequest | null;
  sidebarOpen: boolean;
  onOpenSidebar(): void;
  onClose(): void;
}) {
  const {
    session,
    actions,
    store,
    localPeerId,
    ownName,
    ready,
    messageVersion,
    reactionVersion,
    contacts,
    names,
  } = useConversationSession();
  useStore(session.groups);
  const [membersShown, setMembersShown] = useState(false);

  const group = session.groups.getGroup(groupId);
  // Keys and member lists change through the same store: its version re-tries failed bodies.
  const keyVersion = session.groups.version;

  useEffect(() => {
    actions.setOpenGroup(groupId);
    return () => actions.setOpenGroup(null);
  }, [actions, groupId]);

  // Unread clearing and receipts also when the window comes back into focus.
  useEffect(() => {
    const seen = () => actions.markGroupSeen(groupId);
    window.addEventListener('focus', seen);
    return () => window.removeEventListener('focus', seen);
  }, [actions, groupId]);

  const nameOf = useCallback(
    (peerId: string) => (peerId === localPeerId ? ownName : names.labelOf(peerId)),
    [localPeerId, ownName, names],
  );

  const stored = useShownMessages(store.getGroupConversation(groupId));
  const held = useHeldWindow({
    conversationKey: groupId,
    conversation: stored,
    jump,
    messageWindow: session.search.messageWindow,
    shown: isGroupRow,
  });
  const conversation = held.messages;

  const decrypt = useCallback(
    (wanted: readonly ChatMessage[]) => actions.decryptGroupMessages(groupId, wanted),
    [actions, groupId],
  );
  const { textOf, onWindowChange } = useWindowDecryption({
    conversation,
    store,
    keyVersion,
    decrypt,
  });
  const isOwn = useCallback(
    (message: ChatMessage) => message.senderPeerId === localPeerId,
    [localPeerId],
  );
  const labelOf = useCallback((message: ChatMessage) => nameOf(message.senderPeerId), [nameOf]);
  const rows = useMessageRows({
    conversation,
    store,
    localPeerId,
    messageVersion,
    reactionVersion,
    isOwn,
    labelOf,
    textOf,
    tintSenders: true,
  });
  const { editingId, setEditingId, replyTarget, setReplyToId, editLast } = useReplyAndEdit({
    target: groupId,
    rows,
    conversation,
    isOwn,
  });

  const messageActions = useMemo(
    () => ({
      onReact: (id: string, emoji: string) =>
        settle(actions.sendGroupReaction(groupId, id, emoji), 'failed to send reaction:'),
      onReply: (id: string) => setReplyToId(id),
      onEditStart: (id: string) => setEditingId(id),
      onEditSave: (id: string, text: string) => {
        setEditingId(null);
        settle(actions.sendGroupEditMessage(groupId, id, text), 'failed to edit message:');
      },
      onEditCancel: () => setEditingId(null),
      onDelete: (id: string) =>
        settle(actions.sendGroupDeleteMessage(groupId, id), 'failed to delete message:'),
    }),
    [actions, groupId, setEditingId, setReplyToId],
  );

  const members = useMemo((): MemberRow[] => {
    if (!group) return [];
    return group.members.map((peerId) => ({
      peerId,
      name: nameOf(peerId),
      isSelf: peerId === localPeerId,
      isCreator: peerId === group.creatorPeerId,
    }));
  }, [group, nameOf, localPeerId]);

  const addable = useMemo(() => {
    if (!group) return [];
    return contacts
      .filter(
        (c) =>
          c.status === 'accepted' && c.peerId !== localPeerId && !group.members.includes(c.peerId),
      )
      .map((c) => ({ peerId: c.peerId, name: c.displayName || names.labelOf(c.peerId) }));
  }, [group, contacts, localPeerId, names]);

  if (!group) return null;

  return (
    <GroupConversationView
      groupId={groupId}
      header={{
        name: group.name,
        memberCount: group.members.length,
        encrypted: session.groups.getGroupKey(groupId) !== undefined,
        sidebarOpen,
        onOpenSidebar,
      }}
      membersShown={membersShown}
      onToggleMembers={() => setMembersShown((shown) => !shown)}
      members={{
        members,
        creatorName: group.creatorPeerId ? nameOf(group.creatorPeerId) : null,
        // The core keeps seconds.
        createdAt: group.createdAt !== undefined ? group.createdAt * 1000 : null,
        canManage: group.creatorPeerId === localPeerId,
        addable,
        onAdd: (peerId) =>
          settle(actions.addGroupMember(groupId, [peerId]), 'failed to add group member:'),
        onRemove: (peerId) =>
          settle(actions.removeGroupMember(groupId, peerId), 'failed to remove group member:'),
        onLeave: () => {
          onClose();
          actions
            .leaveGroup(groupId)
            .catch((error: unknown) => log.error('failed to leave group', error));
        },
      }}
      removed={!actions.isGroupMember(groupId)}
      onDeleteGroup={() => {
        onClose();
        settle(actions.deleteGroup(groupId), 'failed to delete group:');
      }}
      loaded={ready}
      rows={rows}
      editingId={editingId}
      replyTo={replyTarget}
      actions={messageActions}
      onSend={(text, replyTo) =>
        settle(
          actions.sendGroupMessage(groupId, text, replyTo ?? undefined),
          'failed to send message:',
        )
      }
      onCancelReply={() => setReplyToId(null)}
      onEditLast={editLast}
      onReadPoint={() => actions.markGroupSeen(groupId)}
      onWindowChange={onWindowChange}
      onNearTop={() => (held.holding ? held.loadOlderHeld() : actions.loadOlderInGroup(groupId))}
      jumpRequest={held.jumpRequest}
      onBackAtEnd={held.onBackAtEnd}
    />
  );
}
