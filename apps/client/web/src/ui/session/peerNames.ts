// How views name a peer: the contact's display name, else the name the peer last told.

import type { ContactStore } from '../../contacts/contactStore';
import type { DisplayNameDirectory } from '../../contacts/displayNameDirectory';
import { unknownPeerLabel } from '../sidebar/sidebarRows';

export interface PeerNames {
  nameOf(peerId: string): string | undefined;
  /** The name, or "Unknown (" + the last six characters + ")". */
  labelOf(peerId: string): string;
  /** The name, or the last six characters of the ID: a conversation's title. */
  titleOf(peerId: string): string;
}

export function peerNames(contacts: ContactStore, names: DisplayNameDirectory): PeerNames {
  const nameOf = (peerId: string) => {
    const stored = contacts.contactOf(peerId)?.displayName;
    return stored ? stored : names.nameOf(peerId);
  };
  return {
    nameOf,
    labelOf: (peerId) => nameOf(peerId) ?? unknownPeerLabel(peerId),
    titleOf: (peerId) => nameOf(peerId) ?? peerId.slice(-6),
  };
}
