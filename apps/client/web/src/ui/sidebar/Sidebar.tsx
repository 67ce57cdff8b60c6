import { Copy, PanelLeftClose, Settings, UserPlus } from 'lucide-react';
import { Avatar } from '../common/Avatar';
import { CutText } from '../common/CutText';
import { IconButton, TextButton } from '../common/IconButton';
import { useCopied } from '../common/useCopied';
import { PRODUCT_NAME } from '../../config';
import {
  contactLabel,
  nodeLabel,
  type ContactRow,
  type LocalPeer,
  type NodeRow,
  type RequestRow,
} from './sidebarRows';
import { GroupsSection, type GroupRow } from './GroupsSection';
import type { GroupCandidate } from './NewGroupForm';
import { SIDEBAR_ROW, SidebarSection } from './SidebarSection';
import { UnreadBadge } from './UnreadBadge';
import type { SyncStatusSnapshot } from '../../sync/syncStatus';

export interface SidebarProps {
  appVersion: string;
  nodes: readonly NodeRow[];
  selectedNode: string | null;
  requests: readonly RequestRow[];
  /** Accepted contacts, newest conversation first. */
  contacts: readonly ContactRow[];
  groups: readonly GroupRow[];
  /** Accepted contacts a new group may invite. */
  groupCandidates: readonly GroupCandidate[];
  /** The core's text when the contacts could not be loaded. */
  contactsError: string | null;
  selectedId: string | null;
  localPeer: LocalPeer | null;
  settingsOpen: boolean;
  /** Other devices of this identity connected now. */
  otherDevicesOnline: number;
  /** History sync with those devices. */
  sync: SyncStatusSnapshot;
  onAddContact(): void;
  onCollapse(): void;
  onSelectNode(url: string): void;
  onAnswerRequest(peerId: string, accept: boolean): void;
  onSelectContact(peerId: string): void;
  onSelectGroup(groupId: string): void;
  /** Creates a group; rejects with the text to show in the form. */
  onCreateGroup(name: string, memberPeerIds: string[]): Promise<void>;
  onToggleSettings(): void;
}

const NODE_DOT: Record<NodeRow['state'], string> = {
  connected: 'bg-success',
  switching: 'bg-warning animate-pulse',
  idle: 'bg-neutral',
};

export function syncingText(messages: number): string {
  return `Syncing history from your other device… ${messages} messages`;
}

export const SYNC_PAUSED_TEXT = 'History sync paused — retrying';

export function otherDevicesText(count: number): string {
  return `${count} other device${count === 1 ? '' : 's'} online`;
}

export function Sidebar(props: SidebarProps) {
  const { nodes, requests, contacts, localPeer } = props;
  const empty = contacts.length === 0 && requests.length === 0 && props.groups.length === 0;
  return (
    <nav
      aria-label="Sidebar"
      className="flex h-full w-full flex-col border-r border-border bg-card font-mono text-foreground"
    >
      <header className="flex items-center gap-2 border-b border-border px-3 py-2">
        <span className="text-base font-bold">{PRODUCT_NAME}</span>
        <span className="text-xs text-muted-foreground">v{props.appVersion}</span>
        <span className="flex-1" />
        <IconButton label="Add contact" onClick={props.onAddContact}>
          <UserPlus aria-hidden="true" className="h-4 w-4" />
        </IconButton>
        <IconButton label="Collapse sidebar" onClick={props.onCollapse}>
          <PanelLeftClose aria-hidden="true" className="h-4 w-4" />
        </IconButton>
      </header>
      {props.otherDevicesOnline > 0 && (
        <p role="status" className="border-b border-border px-3 py-1 text-xs text-muted-foreground">
          {otherDevicesText(props.otherDevicesOnline)}
        </p>
      )}
      {props.sync.catchingUp ? (
        <p role="status" className="border-b border-border px-3 py-1 text-xs text-muted-foreground">
          {syncingText(props.sync.messages)}
        </p>
      ) : (
        props.sync.paused && (
          <p role="status" className="border-b border-border px-3 py-1 text-xs text-warning">
            {SYNC_PAUSED_TEXT}
          </p>
        )
      )}

      <div className="min-h-0 flex-1 overflow-y-auto">
        {nodes.length > 0 && (
          <SidebarSection title="nodes">
            {nodes.map((node) => (
              <li key={node.url}>
                <button
                  type="button"
                  onClick={() => props.onSelectNode(node.url)}
                  aria-current={props.selectedNode === node.url ? 'true' : undefined}
                  className={`${SIDEBAR_ROW} ${props.selectedNode === node.url ? 'bg-muted' : ''}`}
                >
                  <span
                    aria-hidden="true"
                    data-node-state={node.state}
                    className={`h-2 w-2 shrink-0 rounded-full ${NODE_DOT[node.state]}`}
                  />
                  <CutText text={nodeLabel(node.url)} className="flex-1 text-xs" />
                  <span className="text-xs text-muted-foreground">{node.peerCount}</span>
                </button>
              </li>
            ))}
          </SidebarSection>
        )}

        <GroupsSection
          groups={props.groups}
          candidates={props.groupCandidates}
          selectedId={props.selectedId}
          onSelect={props.onSelectGroup}
          onCreate={props.onCreateGroup}
        />

        {requests.length > 0 && (
          <SidebarSection title="contact requests">
            {requests.map((request) => (
              <li key={request.peerId} className="flex min-w-0 items-center gap-2 px-2 py-1.5">
                <Avatar peerId={request.peerId} size={24} />
                <CutText text={request.name} className="flex-1 text-sm" />
                <TextButton
                  tone="success"
                  onClick={() => props.onAnswerRequest(request.peerId, true)}
                >
                  accept
                </TextButton>
                <TextButton
                  tone="danger"
                  onClick={() => props.onAnswerRequest(request.peerId, false)}
                >
                  decline
                </TextButton>
              </li>
            ))}
          </SidebarSection>
        )}

        {props.contactsError !== null && (
          <p role="alert" className="px-4 py-2 text-xs text-danger">
            {props.contactsError}
          </p>
        )}

        {contacts.length > 0 && (
          <SidebarSection title="contacts">
            {contacts.map((contact) => {
              const selected = props.selectedId === contact.peerId;
              const label = contactLabel(contact);
              return (
                <li key={contact.peerId}>
                  <button
                    type="button"
                    onClick={() => props.onSelectContact(contact.peerId)}
                    aria-current={selected ? 'true' : undefined}
                    className={`${SIDEBAR_ROW} ${selected ? 'bg-muted' : ''}`}
                  >
                    <Avatar
                      peerId={contact.peerId}
                      size={24}
                      dot={contact.isSelf ? 'online' : contact.presence}
                    />
                    <CutText
                      text={label}
                      className={`flex-1 ${contact.unread > 0 ? 'font-bold' : ''} ${
                        !contact.isSelf && contact.presence === 'offline'
                          ? 'text-muted-foreground'
                          : ''
                      }`}
                    />
                    {contact.isBot && (
                      <span className="rounded border border-info/50 px-1 text-[10px] text-info">
                        bot
                      </span>
                    )}
                    {contact.unread > 0 && <UnreadBadge count={contact.unread} />}
                  </button>
                </li>
              );
            })}
          </SidebarSection>
        )}

        {empty && props.contactsError === null && localPeer && (
          <PeerIdCard peerId={localPeer.peerId} />
        )}
      </div>

      {localPeer && (
        <SidebarFooter
          localPeer={localPeer}
          settingsOpen={props.settingsOpen}
          onToggleSettings={props.onToggleSettings}
        />
      )}
    </nav>
  );
}

function PeerIdCard({ peerId }: { peerId: string }) {
  const [copied, copy] = useCopied();
  return (
    <div className="m-3 space-y-2 rounded border border-border bg-background p-3 text-sm">
      <p className="text-xs text-muted-foreground">Your Peer ID:</p>
      <div className="flex items-center gap-2">
        <code className="flex-1 truncate text-xs">{peerId.slice(0, 16)}...</code>
        <IconButton label={copied ? 'Copied!' : 'Copy full peer ID'} onClick={() => copy(peerId)}>
          <Copy aria-hidden="true" className="h-3.5 w-3.5" />
        </IconButton>
      </div>
      <p className="text-xs text-muted-foreground">Share this with friends to connect</p>
    </div>
  );
}

function SidebarFooter({
  localPeer,
  settingsOpen,
  onToggleSettings,
}: {
  localPeer: LocalPeer;
  settingsOpen: boolean;
  onToggleSettings(): void;
}) {
  const [copied, copy] = useCopied();
  const text = `${localPeer.displayName} · ${localPeer.fingerprint}`;
  return (
    <footer className="flex items-center gap-2 border-t border-border px-3 py-2">
      <Avatar peerId={localPeer.peerId} size={28} />
      <button
        type="button"
        title={copied ? 'Copied!' : 'Copy peer ID'}
        onClick={() => copy(localPeer.peerId)}
        className="min-w-0 flex-1 truncate rounded px-1 text-left text-xs text-muted-foreground hover:text-foreground focus-visible:outline focus-visible:outline-2 focus-visible:outline-primary"
      >
        {text}
      </button>
      <IconButton
        label="Settings"
        aria-pressed={settingsOpen}
        onClick={onToggleSettings}
        className={settingsOpen ? 'bg-muted text-foreground' : ''}
      >
        <Settings aria-hidden="true" className="h-4 w-4" />
      </IconButton>
    </footer>
  );
}
