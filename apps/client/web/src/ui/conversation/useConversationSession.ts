import { useMemo } from 'react';
import type { ChatMessage } from '../../messaging/messageStore';
import { useNetworkState } from '../hooks/useNetworkState';
import { useStore } from '../hooks/useStore';
import { useAppSession } from '../session/AppSessionContext';
import { peerNames } from '../session/peerNames';

/**
 * What every conversation view reads of the session: the user, the stores' versions it
 * redraws on, and the names of peers.
 */
export function useConversationSession() {
  const session = useAppSession();
  const network = useNetworkState(session.network);
  const store = session.messages;
  const ready = useStore(session.ready);
  const messageVersion = useStore(store);
  const reactionVersion = useStore(store.reactionStore);
  const contacts = useStore(session.contacts);
  const nameVersion = useStore(session.displayNames);
  const names = useMemo(
    () => peerNames(session.contacts, session.displayNames),
    // The directory and contacts change in place; their versions say when.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [session.contacts, session.displayNames, contacts, nameVersion],
  );
  return {
    session,
    actions: session.actions,
    store,
    network,
    localPeerId: network.identity?.public_key ?? '',
    ownName: network.identity?.display_name || 'you',
    ready,
    messageVersion,
    reactionVersion,
    contacts,
    names,
  };
}

/**
 * The rows a conversation draws, as the store hands it out (the same array until the
 * conversation changes): its texts, and with `direct` its file offers, drawn as cards, and its
 * call events, drawn as one-line entries.
 */
export function useShownMessages(
  stored: readonly ChatMessage[],
  direct = false,
): readonly ChatMessage[] {
  return useMemo(() => stored.filter((message) => isShownRow(message, direct)), [stored, direct]);
}

/** Whether a conversation draws the message (see `useShownMessages`). */
export function isShownRow(message: ChatMessage, direct: boolean): boolean {
  return (
    message.messageType === 'text' ||
    (direct && (message.messageType === 'file-offer' || message.messageType === 'call-event'))
  );
}
