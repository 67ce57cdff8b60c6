import { useEffect, useState } from 'react';
import { useNetworkState } from '../hooks/useNetworkState';
import { useStore } from '../hooks/useStore';
import { useAppSession } from '../session/AppSessionContext';
import { contactStateOf } from '../conversation/DirectConversationContainer';
import { PeerInfoDialog, type PinnedKeyDates } from './PeerInfoDialog';
import { settle } from '../common/settle';

export function PeerInfoContainer({
  peerId,
  name,
  onClose,
}: {
  peerId: string;
  name: string;
  onClose(): void;
}) {
  const session = useAppSession();
  const { actions } = session;
  const network = useNetworkState(session.network);
  useStore(session.contacts);
  useStore(session.presence);
  const [pinnedKey, setPinnedKey] = useState<PinnedKeyDates | null>(null);

  useEffect(() => {
    let live = true;
    actions.knownKeyOf(peerId).then(
      (row) => {
        // The core keeps these times in seconds.
        if (live && row) {
          setPinnedKey({ firstSeen: row.firstSeen * 1000, lastSeen: row.lastSeen * 1000 });
        }
      },
      // Without the record the dates are left out.
      () => {},
    );
    return () => {
      live = false;
    };
  }, [actions, peerId]);

  return (
    <PeerInfoDialog
      peerId={peerId}
      name={name}
      localPeerId={network.identity?.public_key ?? ''}
      presence={actions.getPeerPresence(peerId)}
      contactState={contactStateOf(session.contacts.statusOf(peerId))}
      pinnedKey={pinnedKey}
      onAddContact={() =>
        settle(actions.sendContactRequest(peerId), 'failed to send contact request:')
      }
      onAnswerRequest={(accept) =>
        settle(actions.respondToContactRequest(peerId, accept), 'failed to answer contact request:')
      }
      onClose={onClose}
    />
  );
}
