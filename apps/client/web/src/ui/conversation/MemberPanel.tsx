import { UserMinus } from 'lucide-react';
import { useState } from 'react';
import { Avatar } from '../common/Avatar';
import { CutText } from '../common/CutText';
import { IconButton, TextButton } from '../common/IconButton';
import { InlineConfirm } from '../common/InlineConfirm';

export interface MemberRow {
  readonly peerId: string;
  /** The own name for the user, otherwise the contact's or the known name. */
  readonly name: string;
  readonly isSelf: boolean;
  readonly isCreator: boolean;
}

export interface MemberPanelProps {
  members: readonly MemberRow[];
  /** The creator's name and the group's creation time, when known. */
  creatorName: string | null;
  createdAt: number | null;
  /** Only the creator adds and removes members. */
  canManage: boolean;
  /** Accepted contacts not in the group. */
  addable: readonly { peerId: string; name: string }[];
  onAdd(peerId: string): void;
  onRemove(peerId: string): void;
  onLeave(): void;
}

function dateOf(time: number): string {
  return new Date(time).toLocaleDateString(undefined, {
    year: 'numeric',
    month: 'short',
    day: 'numeric',
  });
}

/** The members of a group, with what the user may do about them. */
export function MemberPanel(props: MemberPanelProps) {
  const [removing, setRemoving] = useState<string | null>(null);
  const [leaving, setLeaving] = useState(false);
  const [adding, setAdding] = useState(false);
  return (
    <section
      aria-label="Members"
      className="max-h-[40%] overflow-y-auto border-b border-border bg-card px-4 py-2 text-sm"
    >
      {props.creatorName !== null && (
        <p className="pb-1 text-xs text-muted-foreground">
          Created by {props.creatorName}
          {props.createdAt !== null && ` · ${dateOf(props.createdAt)}`}
        </p>
      )}
      <ul className="space-y-0.5">
        {props.members.map((member) => (
          <li key={member.peerId} className="flex min-w-0 items-center gap-2 py-0.5">
            <Avatar peerId={member.peerId} size={22} />
            <CutText text={member.name} className="flex-1" />
            {member.isCreator && (
              <span className="rounded border border-primary/50 px-1 text-[10px] text-primary">
                creator
              </span>
            )}
            {props.canManage &&
              !member.isSelf &&
              (removing === member.peerId ? (
                <InlineConfirm
                  question="remove?"
                  onYes={() => {
                    setRemoving(null);
                    props.onRemove(member.peerId);
                  }}
                  onNo={() => setRemoving(null)}
                />
              ) : (
                <IconButton
                  label={`Remove ${member.name}`}
                  onClick={() => setRemoving(member.peerId)}
                >
                  <UserMinus aria-hidden="true" className="h-3.5 w-3.5" />
                </IconButton>
              ))}
          </li>
        ))}
      </ul>
      <div className="flex flex-wrap items-center gap-2 pt-2">
        {props.canManage &&
          props.addable.length > 0 &&
          (adding ? (
            <select
              aria-label="Add member"
              // Opens on request; the choice adds at once.
              autoFocus
              defaultValue=""
              onChange={(event) => {
                setAdding(false);
                if (event.target.value) props.onAdd(event.target.value);
              }}
              onBlur={() => setAdding(false)}
              onKeyDown={(event) => {
                if (event.key === 'Escape') {
                  event.stopPropagation();
                  setAdding(false);
                }
              }}
              className="rounded border border-border bg-background px-1 py-0.5 text-xs focus-visible:outline focus-visible:outline-2 focus-visible:outline-primary"
            >
              <option value="" disabled>
                pick a contact
              </option>
              {props.addable.map((contact) => (
                <option key={contact.peerId} value={contact.peerId}>
                  {contact.name}
                </option>
              ))}
            </select>
          ) : (
            <TextButton onClick={() => setAdding(true)}>+ add member</TextButton>
          ))}
        <span className="flex-1" />
        {leaving ? (
          <InlineConfirm
            question="Leave this group?"
            onYes={() => {
              setLeaving(false);
              props.onLeave();
            }}
            onNo={() => setLeaving(false)}
          />
        ) : (
          <TextButton tone="danger" onClick={() => setLeaving(true)}>
            Leave group
          </TextButton>
        )}
      </div>
    </section>
  );
}
