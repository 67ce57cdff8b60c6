import { Lock, Search, Trash2, UserMinus, UserPlus, X } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { Avatar } from '../common/Avatar';
import { CutText } from '../common/CutText';
import { IconButton } from '../common/IconButton';
import { InlineConfirm } from '../common/InlineConfirm';
import { OpenSidebarButton } from '../frame/OpenSidebarButton';
import type { ContactState } from '../peer/PeerInfoDialog';

export interface ConversationHeaderProps {
  peerId: string;
  name: string;
  isBot: boolean;
  sessionOpen: boolean;
  /** The peer's key-agreement key is known. */
  encrypted: boolean;
  peerVersion: string | null;
  contactState: ContactState;
  sidebarOpen: boolean;
  onOpenSidebar(): void;
  onPeerInfo(): void;
  onAddContact(): void;
  onRemoveContact(): void;
  onClearChat(): void;
  /** Opens or closes the search panel. */
  onSearch?(): void;
  searchOpen?: boolean;
  onClose(): void;
  /** "Audio call" and "Video call", drawn by their own container. */
  callButtons?: ReactNode;
}

const ENCRYPTED_TOOLTIP = [
  'End-to-end encrypted',
  'X25519 key exchange · ChaCha20-Poly1305 AEAD',
  'Only you and this peer can read these messages.',
].join('\n');

export function ConversationHeader(props: ConversationHeaderProps) {
  const [confirming, setConfirming] = useState<'remove' | 'clear' | null>(null);
  return (
    <header className="flex min-w-0 items-center gap-2 border-b border-border px-3 py-2">
      {!props.sidebarOpen && <OpenSidebarButton onOpen={props.onOpenSidebar} />}
      <button
        type="button"
        aria-label={`View peer info for ${props.name}`}
        title={`View peer info for ${props.name}`}
        onClick={props.onPeerInfo}
        className="rounded focus-visible:outline focus-visible:outline-2 focus-visible:outline-primary"
      >
        <Avatar peerId={props.peerId} size={28} dot={props.sessionOpen ? 'online' : 'away'} />
      </button>
      <div className="flex min-w-0 flex-1 flex-wrap items-center gap-x-2 gap-y-0.5">
        <CutText text={props.name} className="max-w-full text-sm font-semibold" />
        {props.isBot && (
          <span className="rounded border border-info/50 px-1 text-[10px] text-info">bot</span>
        )}
        {props.encrypted && (
          <span
            title={ENCRYPTED_TOOLTIP}
            tabIndex={0}
            className="inline-flex items-center gap-1 rounded border border-success/50 px-1 text-[10px] text-success"
          >
            <Lock aria-hidden="true" className="h-2.5 w-2.5" />
            encrypted
          </span>
        )}
        {props.peerVersion && (
          <span className="text-[10px] text-muted-foreground">v{props.peerVersion}</span>
        )}
        {!props.sessionOpen && (
          <span className="rounded border border-border px-1 text-[10px] text-muted-foreground">
            offline
          </span>
        )}
      </div>
      <div className="flex shrink-0 items-center gap-1">
        {props.sessionOpen && props.contactState === 'requested' && (
          <span className="text-xs text-muted-foreground">requested</span>
        )}
        {props.sessionOpen &&
          (props.contactState === 'none' || props.contactState === 'incoming') && (
            <IconButton label="Add contact" onClick={props.onAddContact}>
              <UserPlus aria-hidden="true" className="h-4 w-4" />
            </IconButton>
          )}
        {props.callButtons}
        {props.contactState === 'contact' &&
          (confirming === 'remove' ? (
            <InlineConfirm
              question="remove?"
              onYes={() => {
                setConfirming(null);
                props.onRemoveContact();
              }}
              onNo={() => setConfirming(null)}
            />
          ) : (
            <IconButton label="Remove contact" onClick={() => setConfirming('remove')}>
              <UserMinus aria-hidden="true" className="h-4 w-4" />
            </IconButton>
          ))}
        {props.onSearch && (
          <IconButton
            label="Search messages"
            aria-pressed={props.searchOpen ?? false}
            onClick={props.onSearch}
          >
            <Search aria-hidden="true" className="h-4 w-4" />
          </IconButton>
        )}
        {confirming === 'clear' ? (
          <InlineConfirm
            question="delete?"
            onYes={() => {
              setConfirming(null);
              props.onClearChat();
            }}
            onNo={() => setConfirming(null)}
          />
        ) : (
          <IconButton label="Clear chat" onClick={() => setConfirming('clear')}>
            <Trash2 aria-hidden="true" className="h-4 w-4" />
          </IconButton>
        )}
        <IconButton label="Close conversation" onClick={props.onClose}>
          <X aria-hidden="true" className="h-4 w-4" />
        </IconButton>
      </div>
    </header>
  );
}
