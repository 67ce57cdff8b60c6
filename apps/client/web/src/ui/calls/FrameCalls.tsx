import { useMemo } from 'react';
import { useStore } from '../hooks/useStore';
import { useAppSession } from '../session/AppSessionContext';
import { peerNames } from '../session/peerNames';
import { CallBar } from './CallBar';
import { CallErrorLine } from './CallErrorLine';
import { useCalls } from './useCalls';

/**
 * The frame's share of calls, above the main area: the call bar, hidden while that peer's
 * conversation (with its own panel) is shown, and the call error where no direct conversation
 * shows it.
 */
export function FrameCalls({
  shownPeerId,
  onOpenConversation,
}: {
  /** The peer whose direct conversation fills the main area, if any. */
  shownPeerId: string | null;
  onOpenConversation(peerId: string): void;
}) {
  const session = useAppSession();
  const { calls, snapshot } = useCalls();
  const contacts = useStore(session.contacts);
  const nameVersion = useStore(session.displayNames);
  const names = useMemo(
    () => peerNames(session.contacts, session.displayNames),
    // The directory and contacts change in place; their versions say when.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [session.contacts, session.displayNames, contacts, nameVersion],
  );
  const call = snapshot.activeCall;
  return (
    <>
      {call && call.peerId !== shownPeerId && (
        <CallBar
          call={call}
          peerName={names.titleOf(call.peerId)}
          opening={snapshot.opening}
          actions={calls}
          onOpenConversation={() => onOpenConversation(call.peerId)}
        />
      )}
      {snapshot.callError !== null && shownPeerId === null && (
        <CallErrorLine error={snapshot.callError} />
      )}
    </>
  );
}
