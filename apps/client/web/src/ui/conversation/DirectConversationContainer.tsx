import { useCallback, useEffect, useMemo, useState } from 'react';
import { DirectCallArea } from '../calls/DirectCallArea';
import { HeaderCallButtons } from '../calls/HeaderCallButtons';
import { FileOfferCardContainer } from '../files/FileOfferCardContainer';
import { PeerTransfers } from '../files/PeerTransfers';
import { useAttachments } from '../files/useAttachments';
import type { FileOfferView } from './messageView';
import type { ChatMessage } from '../../messaging/messageStore';
import { useStore } from '../hooks/useStore';
import { PeerInfoContainer } from '../peer/PeerInfoContainer';
import type { ContactState } from '../peer/PeerInfoDialog';
import { settle } from '../common/settle';
import { DirectConversationView } from './DirectConversationView';
import type { FoundHit } from '../../search/searchActions';
import { SearchPanelContainer } from '../search/SearchPanelContainer';
import type { JumpRequest } from './MessageList';
import { useHeldWindow } from './useHeldWindow';
import { isShownRow, useConversationSession, useShownMessages } from './useConversationSession';

const isDirectRow = (message: ChatMessage) => isShownRow(message, true);
import { useMessageRows } from './useMessageRows';
import { useReplyAndEdit } from './useReplyAndEdit';
import { useWindowDecryption } from './useWindowDecryption';

export function contactStateOf(
  status: { status: string; direction: string } | undefined,
): ContactState {
  if (!status) return 'none';
  if (status.status === 'accepted') return 'contact';
  return status.direction === 'outgoing' ? 'requested' : 'incoming';
}

/** The direct conversation with one peer, fed from the stores. */
export function DirectConversationContainer({
  peerId,
  sidebarOpen,
  onOpenSidebar,
  onClose,
  jump = null,
  onChooseHit,
}: {
  peerId: string;
  /** A search hit of this conversation to centre and outline. */
  jump?: JumpRequest | null;
  /** A search hit was chosen: the frame opens its conversation and asks for the jump. */
  onChooseHit?(hit: FoundHit): void;
  sidebarOpen: boolean;
  onOpenSidebar(): void;
  onClose(): void;
}) {
  const {
    session,
    actions,
    store,
    network,
    localPeerId,
    ownName,
    ready,
    messageVersion,
    reactionVersion,
    names,
  } = useConversationSession();
  useStore(session.peerKeys);
  const keyVersion = actions.peerKeyVersion();
  const trust = useStore(session.keyTrust);
  const typingPeers = useStore(session.typing);
  const presence = useStore(session.presence);

  const [peerInfoOpen, setPeerInfoOpen] = useState(false);
  const [searchOpen, setSearchOpen] = useState(false);
  const [shownPeer, setShownPeer] = useState(peerId);
  if (shownPeer !== peerId) {
    setShownPeer(peerId);
    setPeerInfoOpen(false);
    setSearchOpen(false);
  }

  useEffect(() => {
    actions.setOpenConversation(peerId);
    return () => actions.setOpenConversation(null);
  }, [actions, peerId]);

  const title = names.titleOf(peerId);

  const stored = useShownMessages(store.getConversation(localPeerId, peerId), true);
  const held = useHeldWindow({
    conversationKey: peerId,
    conversation: stored,
    jump,
    messageWindow: session.search.messageWindow,
    shown: isDirectRow,
  });
  const conversation = held.messages;

  const decrypt = useCallback(
    (wanted: readonly ChatMessage[]) => actions.decryptMessages(localPeerId, wanted),
    [actions, localPeerId],
  );
  const { textOf, onWindowChange } = useWindowDecryption({
    conversation,
    store,
    keyVersion,
    decrypt,
  });

  const isOwn = useCallback(
    (message: ChatMessage) =>
      message.senderPeerId === localPeerId &&
      // A note to self counts as received until it is marked sent.
      !(
        message.recipientPeerId === localPeerId &&
        store.displayStatus(message, localPeerId) === null
      ),
    [store, localPeerId],
  );

  const labelOf = useCallback(
    (message: ChatMessage) => (isOwn(message) ? ownName : names.labelOf(message.senderPeerId)),
    [isOwn, ownName, names],
  );
  const rows = useMessageRows({
    conversation,
    store,
    localPeerId,
    messageVersion,
    reactionVersion,
    isOwn,
    labelOf,
    textOf,
  });
  const { editingId, setEditingId, replyTarget, setReplyToId, editLast } = useReplyAndEdit({
    target: peerId,
    rows,
    conversation,
    isOwn,
  });

  const onReadPoint = useCallback(() => actions.markConversationSeen(peerId), [actions, peerId]);
  const onTyping = useCallback(
    (isTyping: boolean) => actions.sendTypingIndicator(peerId, isTyping),
    [actions, peerId],
  );

  const messageActions = useMemo(
    () => ({
      onReact: (id: string, emoji: string) => actions.sendReaction(peerId, id, emoji),
      onReply: (id: string) => setReplyToId(id),
      onEditStart: (id: string) => setEditingId(id),
      onEditSave: (id: string, text: string) => {
        setEditingId(null);
        settle(actions.sendEditMessage(peerId, id, text), 'failed to edit message:');
      },
      onEditCancel: () => setEditingId(null),
      onDelete: (id: string) => actions.sendDeleteMessage(peerId, id),
      onRetry: (id: string) => actions.retryMessage(peerId, id),
      renderFile: (file: FileOfferView, own: boolean) => (
        <FileOfferCardContainer file={file} own={own} peerId={peerId} peerName={title} />
      ),
    }),
    [actions, peerId, setEditingId, setReplyToId, title],
  );
  const attachments = useAttachments(peerId);

  const sessionOpen = network.connectedPeerIds.has(peerId);
  const contactState = contactStateOf(session.contacts.statusOf(peerId));
  void presence;

  return (
    <>
      <DirectConversationView
        header={{
          peerId,
          name: title,
          isBot: actions.isBot(peerId),
          sessionOpen,
          encrypted: actions.getPeerX25519Key(peerId) !== undefined,
          peerVersion: trust.peerVersions.get(peerId) ?? null,
          contactState,
          sidebarOpen,
          onOpenSidebar,
          onPeerInfo: () => setPeerInfoOpen(true),
          onAddContact: () =>
            settle(actions.sendContactRequest(peerId), 'failed to send contact request:'),
          onRemoveContact: () => settle(actions.removeContact(peerId), 'failed to remove contact:'),
          onClearChat: () => store.deleteConversation(localPeerId, peerId),
          onSearch: () => setSearchOpen((open) => !open),
          searchOpen,
          onClose,
          callButtons: <HeaderCallButtons peerId={peerId} sessionOpen={sessionOpen} />,
        }}
        keyChanged={trust.keyWarnings.has(peerId)}
        rotations={trust.keyRotations.filter((rotation) => rotation.oldPeerId === peerId)}
        onAcknowledgeKey={() =>
          settle(actions.dismissKeyWarning(peerId), 'failed to acknowledge key:')
        }
        onAcknowledgeRotation={(oldPeerId) => actions.dismissKeyRotation(oldPeerId)}
        loaded={ready}
        rows={rows}
        editingId={editingId}
        replyTo={replyTarget}
        typing={typingPeers.has(peerId)}
        actions={messageActions}
        onSend={(text, replyTo) =>
          settle(
            actions.sendChatMessage(peerId, text, replyTo ?? undefined),
            'failed to send message:',
          )
        }
        onCancelReply={() => setReplyToId(null)}
        onEditLast={editLast}
        onTyping={onTyping}
        onReadPoint={onReadPoint}
        onWindowChange={onWindowChange}
        onNearTop={() => (held.holding ? held.loadOlderHeld() : actions.loadOlder(peerId))}
        jumpRequest={held.jumpRequest}
        onBackAtEnd={held.onBackAtEnd}
        searchPanel={
          searchOpen && (
            <SearchPanelContainer
              conversationId={peerId}
              onChoose={(hit) => {
                setSearchOpen(false);
                onChooseHit?.(hit);
              }}
              onClose={() => setSearchOpen(false)}
            />
          )
        }
        callArea={<DirectCallArea peerId={peerId} peerName={title} />}
        transfers={<PeerTransfers peerId={peerId} peerName={title} />}
        attachments={attachments}
      />
      {peerInfoOpen && (
        <PeerInfoContainer peerId={peerId} name={title} onClose={() => setPeerInfoOpen(false)} />
      )}
    </>
  );
}
