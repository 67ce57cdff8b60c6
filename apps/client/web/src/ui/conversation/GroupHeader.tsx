import { Lock, Users } from 'lucide-react';
import { CutText } from '../common/CutText';
import { OpenSidebarButton } from '../frame/OpenSidebarButton';

const GROUP_ENCRYPTED_TOOLTIP = [
  'End-to-end encrypted',
  'Shared group key · ChaCha20-Poly1305 AEAD',
  'Only group members can read these messages. Key is rotated when members are removed.',
].join('\n');

export interface GroupHeaderProps {
  name: string;
  memberCount: number;
  /** The group key is held. */
  encrypted: boolean;
  membersShown: boolean;
  sidebarOpen: boolean;
  onOpenSidebar(): void;
  onToggleMembers(): void;
}

export function GroupHeader(props: GroupHeaderProps) {
  return (
    <header className="flex min-w-0 items-center gap-2 border-b border-border px-3 py-2">
      {!props.sidebarOpen && <OpenSidebarButton onOpen={props.onOpenSidebar} />}
      <Users aria-hidden="true" className="h-5 w-5 shrink-0 text-muted-foreground" />
      <div className="flex min-w-0 flex-1 flex-wrap items-center gap-x-2 gap-y-0.5">
        <CutText text={props.name} className="max-w-full text-sm font-semibold" />
        <button
          type="button"
          aria-expanded={props.membersShown}
          onClick={props.onToggleMembers}
          className="rounded px-1 text-xs text-muted-foreground hover:bg-muted hover:text-foreground focus-visible:outline focus-visible:outline-2 focus-visible:outline-primary"
        >
          {props.memberCount} members
        </button>
        {props.encrypted && (
          <span
            title={GROUP_ENCRYPTED_TOOLTIP}
            tabIndex={0}
            className="inline-flex items-center gap-1 rounded border border-success/50 px-1 text-[10px] text-success"
          >
            <Lock aria-hidden="true" className="h-2.5 w-2.5" />
            encrypted
          </span>
        )}
      </div>
    </header>
  );
}
