import { Users } from 'lucide-react';
import { useState } from 'react';

import { TextButton } from '../common/IconButton';
import { NewGroupForm, type GroupCandidate } from './NewGroupForm';
import { SIDEBAR_ROW, SidebarSection } from './SidebarSection';
import { UnreadBadge } from './UnreadBadge';

/** Names longer than this are cut in the list; the whole name is in the tooltip. */
export const GROUP_NAME_SHOWN = 100;

export interface GroupRow {
  readonly id: string;
  readonly name: string;
  readonly memberCount: number;
  readonly unread: number;
}

/** The sidebar's groups, with the form that makes a new one. */
export function GroupsSection({
  groups,
  candidates,
  selectedId,
  onSelect,
  onCreate,
}: {
  groups: readonly GroupRow[];
  /** Accepted contacts a new group may invite. */
  candidates: readonly GroupCandidate[];
  selectedId: string | null;
  onSelect(groupId: string): void;
  onCreate(name: string, memberPeerIds: string[]): Promise<void>;
}) {
  const [formOpen, setFormOpen] = useState(false);
  if (groups.length === 0 && candidates.length === 0) return null;
  return (
    <SidebarSection
      title="groups"
      action={
        candidates.length > 0 && !formOpen ? (
          <TextButton
            className="border-none px-1 text-muted-foreground"
            onClick={() => setFormOpen(true)}
          >
            + new group
          </TextButton>
        ) : undefined
      }
    >
      {formOpen && (
        <li>
          <NewGroupForm
            candidates={candidates}
            onCreate={onCreate}
            onCancel={() => setFormOpen(false)}
          />
        </li>
      )}
      {groups.map((group) => {
        const selected = selectedId === group.id;
        const name = Array.from(group.name);
        return (
          <li key={group.id}>
            <button
              type="button"
              onClick={() => onSelect(group.id)}
              aria-current={selected ? 'true' : undefined}
              className={`${SIDEBAR_ROW} ${selected ? 'bg-muted' : ''}`}
            >
              <Users aria-hidden="true" className="h-4 w-4 shrink-0 text-muted-foreground" />
              <span
                title={group.name}
                className={`min-w-0 flex-1 truncate ${group.unread > 0 ? 'font-bold' : ''}`}
              >
                {name.length > GROUP_NAME_SHOWN
                  ? `${name.slice(0, GROUP_NAME_SHOWN).join('')}...`
                  : group.name}
              </span>
              {group.unread > 0 ? (
                <UnreadBadge count={group.unread} />
              ) : (
                <span
                  aria-label={`${group.memberCount} members`}
                  className="text-xs text-muted-foreground"
                >
                  {group.memberCount}
                </span>
              )}
            </button>
          </li>
        );
      })}
    </SidebarSection>
  );
}
