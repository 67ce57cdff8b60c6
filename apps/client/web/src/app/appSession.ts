// The views' one handle on a running session: its stores, and the features' actions together
// with the few the frame adds.

import { invoke } from '../lib/bridge';
import { resetIdentity } from '../identity/identityCommands';
import type { AppSession } from '../ui/session/appSession';
import { decryptMessages } from './decryptMessages';
import type { Session } from './session';

/** Reloads the page; the route gate then decides afresh. */
export type Reload = () => void;

export function toAppSession(
  session: Session,
  reload: Reload = () => window.location.reload(),
): AppSession {
  const { messaging, network, peerKeys } = session;
  return {
    network,
    contacts: session.contacts,
    displayNames: session.displayNames,
    peerKeys,
    keyTrust: session.keyTrust,
    messages: messaging.store,
    groups: session.groups,
    typing: messaging.typing,
    presence: messaging.presence,
    syncStatus: session.sync.status,
    ready: session.ready,
    actions: {
      ...session.actions,
      ...messaging.actions,
      knownKeyOf: (peerId) => invoke('db_get_known_key', { peerId }),
      clearKnownKeys: async () => {
        await invoke('db_clear_known_keys');
      },
      resetIdentity: async () => {
        await resetIdentity();
        reload();
      },
      switchNode: (url) => network.switchNode(url),
      decryptMessages: (localPeerId, messages) =>
        decryptMessages(messaging.store, (peerId) => peerKeys.keyOf(peerId), localPeerId, messages),
    },
  };
}
