import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { ChatMessage } from '../../messaging/messageStore';
import { useNetworkState } from '../hooks/useNetworkState';
import { useStore } from '../hooks/useStore';
import { PeerInfoContainer } from '../peer/PeerInfoContainer';
import type { ContactState } from '../peer/PeerInfoDialog';
import { useAppSession } from '../session/AppSessionContext';
import { peerNames } from '../session/peerNames';
import type { ReplyTarget } from './Composer';
import { DirectConversationView } from './DirectConversationView';
import type { MessageRows, MessageView, ReactionChip } from './messageView';
import { settle } from '../common/settle';

/** Rows decrypted beyond the drawn window on either side. */
export const DECRYPT_MARGIN_ROWS = 20;
/** Shown while a sealed body is being opened. */
const PENDING_TEXT = '…';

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
}: {
  peerId: string;
  sidebarOpen: boolean;
  onOpenSidebar(): void;
  onClose(): void;
}) {
  const session = useAppSession();
  const { actions, messages: store } = session;
  const network = useNetworkState(session.network);
  const localPeerId = network.identity?.public_key ?? '';
  const ownName = network.identity?.display_name || 'you';
  const ready = useStore(session.ready);
  const messageVersion = useStore(store);
  const reactionVersion = useStore(store.reactionStore);
  const contacts = useStore(session.contacts);
  const nameVersion = useStore(session.displayNames);
  useStore(session.peerKeys);
  const keyVersion = actions.peerKeyVersion();
  const trust = useStore(session.keyTrust);
  const typingPeers = useStore(session.typing);
  const presence = useStore(session.presence);

  const [editingId, setEditingId] = useState<string | null>(null);
  const [replyToId, setReplyToId] = useState<string | null>(null);
  const [peerInfoOpen, setPeerInfoOpen] = useState(false);
  // Replaced whenever sealed bodies were tried, so the rows are built again. A failure counts
  // only under the key version it was tried with: a new key may open it.
  const [failed, setFailed] = useState<ReadonlyMap<string, number>>(new Map());
  const decrypting = useRef(new Set<string>());

  const [shownPeer, setShownPeer] = useState(peerId);
  if (shownPeer !== peerId) {
    setShownPeer(peerId);
    setEditingId(null);
    setReplyToId(null);
    setPeerInfoOpen(false);
  }

  useEffect(() => {
    actions.setOpenConversation(peerId);
    return () => actions.setOpenConversation(null);
  }, [actions, peerId]);

  const names = useMemo(
    () => peerNames(session.contacts, session.displayNames),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [session.contacts, session.displayNames, contacts, nameVersion],
  );
  const title = names.titleOf(peerId);

  // File offers and call records are drawn by their own features, which come later.
  const conversation = useMemo(
    () =>
      store
        .getConversation(localPeerId, peerId)
        .filter((message) => message.messageType === 'text'),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [store, localPeerId, peerId, messageVersion],
  );

  const textOf = useCallback(
    (message: ChatMessage): string => {
      if (!message.encrypted) return message.body;
      const plaintext = store.plaintextOf(message);
      if (plaintext !== undefined) return plaintext;
      return failed.get(message.id) === keyVersion ? message.body : PENDING_TEXT;
    },
    [store, failed, keyVersion],
  );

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

  // Views are built only for the rows drawn (and the reply bar), once per change of what
  // they show.
  const rows = useMemo((): MessageRows => {
    const labelOfSender = (message: ChatMessage) =>
      isOwn(message) ? ownName : names.labelOf(message.senderPeerId);
    const built = new Map<number, MessageView>();
    const viewOf = (message: ChatMessage): MessageView => {
      const own = isOwn(message);
      const quoted = message.replyTo ? store.getMessage(message.replyTo) : undefined;
      const reactions = store.reactionsOf(message.id);
      const chips: ReactionChip[] = reactions
        ? [...reactions].map(([emoji, peers]) => ({
            emoji,
            count: peers.length,
            mine: peers.includes(localPeerId),
          }))
        : [];
      return {
        id: message.id,
        senderPeerId: message.senderPeerId,
        senderLabel: labelOfSender(message),
        own,
        text: textOf(message),
        timestamp: message.timestamp,
        editedAt: message.edited ? (message.editedAt ?? message.timestamp) : null,
        status: own ? store.displayStatus(message, localPeerId) : null,
        quote: quoted
          ? { id: quoted.id, senderLabel: labelOfSender(quoted), text: textOf(quoted) }
          : null,
        reactions: chips,
      };
    };
    return {
      ids: conversation.map((message) => message.id),
      timestampAt: (index) => conversation[index]?.timestamp ?? 0,
      viewAt: (index) => {
        let view = built.get(index);
        if (!view) {
          const message = conversation[index];
          if (!message) throw new RangeError(`no message row ${index}`);
          view = viewOf(message);
          built.set(index, view);
        }
        return view;
      },
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [conversation, textOf, isOwn, names, ownName, localPeerId, reactionVersion]);

  // Sealed bodies are opened only for the drawn rows and a margin around them, newest first.
  const windowRef = useRef<[number, number]>([0, 0]);
  const decryptWindow = useCallback(() => {
    const [start, end] = windowRef.current;
    const from = Math.max(0, start - DECRYPT_MARGIN_ROWS);
    const to = Math.min(conversation.length, end + DECRYPT_MARGIN_ROWS);
    const wanted: ChatMessage[] = [];
    for (let i = to - 1; i >= from; i -= 1) {
      const message = conversation[i];
      if (!message || !message.encrypted || decrypting.current.has(message.id)) continue;
      if (store.plaintextOf(message) !== undefined) continue;
      if (failed.get(message.id) === keyVersion) continue;
      wanted.push(message);
    }
    if (wanted.length === 0) return;
    for (const message of wanted) decrypting.current.add(message.id);
    void actions.decryptMessages(localPeerId, wanted).then(() => {
      for (const message of wanted) decrypting.current.delete(message.id);
      setFailed((current) => {
        const next = new Map(current);
        for (const message of wanted) {
          if (store.plaintextOf(message) === undefined) next.set(message.id, keyVersion);
          else next.delete(message.id);
        }
        return next;
      });
    });
  }, [conversation, store, actions, localPeerId, failed, keyVersion]);

  const onWindowChange = useCallback(
    (start: number, end: number) => {
      windowRef.current = [start, end];
      decryptWindow();
    },
    [decryptWindow],
  );
  // New rows, and new keys (a failed body may open now), are tried again.
  useEffect(() => decryptWindow(), [decryptWindow]);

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
    }),
    [actions, peerId],
  );

  const replyTarget = useMemo((): ReplyTarget | null => {
    if (!replyToId) return null;
    const index = rows.ids.lastIndexOf(replyToId);
    if (index < 0) return null;
    const view = rows.viewAt(index);
    return {
      messageId: view.id,
      senderLabel: view.own ? 'yourself' : view.senderLabel,
      text: view.text,
    };
  }, [replyToId, rows]);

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
          onClose,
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
        onEditLast={() => {
          for (let i = conversation.length - 1; i >= 0; i -= 1) {
            const message = conversation[i];
            if (message && isOwn(message)) {
              setEditingId(message.id);
              return;
            }
          }
        }}
        onTyping={onTyping}
        onReadPoint={onReadPoint}
        onWindowChange={onWindowChange}
        onNearTop={() => actions.loadOlder(peerId)}
      />
      {peerInfoOpen && (
        <PeerInfoContainer peerId={peerId} name={title} onClose={() => setPeerInfoOpen(false)} />
      )}
    </>
  );
}
