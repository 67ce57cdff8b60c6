import { useMemo } from 'react';
import { APP_VERSION } from '../../config';
import { getPreferredServer, readKnownServers } from '../../network/knownServers';
import { useNetworkState } from '../hooks/useNetworkState';
import { useStore } from '../hooks/useStore';
import { useAppSession } from '../session/AppSessionContext';
import { peerNames } from '../session/peerNames';
import type { GroupRow } from './GroupsSection';
import type { GroupCandidate } from './NewGroupForm';
import { Sidebar } from './Sidebar';
import type { ContactRow, NodeRow } from './sidebarRows';
import { settle } from '../common/settle';

export interface SidebarContainerProps {
  selectedId: string | null;
  selectedNode: string | null;
  settingsOpen: boolean;
  onAddContact(): void;
  onCollapse(): void;
  onSelectNode(url: string): void;
  onSelectContact(peerId: string): void;
  onToggleSettings(): void;
}

/** The sidebar, fed from the network state, the contacts, the groups and the conversations. */
export function SidebarContainer(props: SidebarContainerProps) {
  const session = useAppSession();
  const { actions, messages } = session;
  const network = useNetworkState(session.network);
  const contacts = useStore(session.contacts);
  const nameVersion = useStore(session.displayNames);
  const messageVersion = useStore(messages);
  const unread = useStore(messages.unreadStore);
  const presence = useStore(session.presence);
  const groups = useStore(session.groups);
  const sync = useStore(session.syncStatus);
  const identity = network.identity;
  const localPeerId = identity?.public_key ?? '';

  const nodes = useMemo((): NodeRow[] => {
    const counts = new Map<string, number>();
    for (const server of network.topology?.servers ?? []) counts.set(server.url, server.peerCount);
    for (const url of readKnownServers()) if (!counts.has(url)) counts.set(url, 0);
    const switchingTo = network.hopping ? getPreferredServer() : null;
    return [...counts]
      .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
      .map(([url, peerCount]) => ({
        url,
        peerCount,
        state:
          url === switchingTo
            ? 'switching'
            : network.connected && url === network.connectedServerUrl
              ? 'connected'
              : 'idle',
      }));
  }, [network.topology, network.hopping, network.connected, network.connectedServerUrl]);

  const names = useMemo(
    () => peerNames(session.contacts, session.displayNames),
    // The directory and contacts change in place; their versions say when.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [session.contacts, session.displayNames, contacts, nameVersion],
  );

  const requests = useMemo(
    () =>
      contacts
        .filter((c) => c.status === 'pending' && c.direction === 'incoming')
        .map((c) => ({ peerId: c.peerId, name: c.displayName || names.labelOf(c.peerId) })),
    [contacts, names],
  );

  const contactRows = useMemo((): ContactRow[] => {
    const latest = (peerId: string) =>
      messages.getConversation(localPeerId, peerId).at(-1)?.timestamp ?? -Infinity;
    return contacts
      .filter((c) => c.status === 'accepted')
      .map((c) => ({ contact: c, latest: latest(c.peerId) }))
      .sort((a, b) => b.latest - a.latest || b.contact.addedAt - a.contact.addedAt)
      .map(({ contact }): ContactRow => {
        const isSelf = contact.peerId === localPeerId;
        return {
          peerId: contact.peerId,
          name: isSelf
            ? identity?.display_name || 'me'
            : contact.displayName || names.labelOf(contact.peerId),
          presence: isSelf ? 'online' : actions.getPeerPresence(contact.peerId),
          isBot: !isSelf && actions.isBot(contact.peerId),
          unread: unread.get(contact.peerId) ?? 0,
          isSelf,
        };
      });
    // Presence reads the network's open sessions as well as the presence store.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [
    contacts,
    names,
    messages,
    messageVersion,
    unread,
    presence,
    network.connectedPeerIds,
    localPeerId,
    identity,
    actions,
  ]);

  const groupRows = useMemo((): GroupRow[] => {
    const latest = (groupId: string) =>
      messages.getGroupConversation(groupId).at(-1)?.timestamp ?? -Infinity;
    return groups
      .map((group) => ({ group, latest: latest(group.id) }))
      .sort((a, b) => b.latest - a.latest || a.group.name.localeCompare(b.group.name))
      .map(({ group }) => ({
        id: group.id,
        name: group.name,
        memberCount: group.members.length,
        unread: unread.get(group.id) ?? 0,
      }));
    // The conversations change in place; their version says when.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [groups, messages, messageVersion, unread]);

  const groupCandidates = useMemo(
    (): GroupCandidate[] =>
      contactRows
        .filter((row) => !row.isSelf)
        .map((row) => ({ peerId: row.peerId, name: row.name })),
    [contactRows],
  );

  return (
    <Sidebar
      appVersion={APP_VERSION}
      nodes={nodes}
      selectedNode={props.selectedNode}
      requests={requests}
      contacts={contactRows}
      groups={groupRows}
      groupCandidates={groupCandidates}
      contactsError={session.contacts.loadError}
      selectedId={props.selectedId}
      localPeer={
        identity
          ? {
              peerId: identity.public_key,
              displayName: identity.display_name,
              fingerprint: identity.fingerprint,
            }
          : null
      }
      settingsOpen={props.settingsOpen}
      otherDevicesOnline={network.ownDevicesOnline}
      sync={sync}
      onAddContact={props.onAddContact}
      onCollapse={props.onCollapse}
      onSelectNode={props.onSelectNode}
      onAnswerRequest={(peerId, accept) =>
        settle(actions.respondToContactRequest(peerId, accept), 'failed to answer contact request:')
      }
      onSelectContact={props.onSelectContact}
      onSelectGroup={props.onSelectContact}
      onCreateGroup={async (name, memberPeerIds) => {
        const group = await actions.createGroup(name, memberPeerIds);
        props.onSelectContact(group.id);
      }}
      onToggleSettings={props.onToggleSettings}
    />
  );
}
