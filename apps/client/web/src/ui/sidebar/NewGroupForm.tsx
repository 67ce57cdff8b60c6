import { useId, useState } from 'react';
import { CutText } from '../common/CutText';
import { TextButton } from '../common/IconButton';

/** Longest group name the form takes (trimmed). */
export const MAX_GROUP_NAME = 100;

export interface GroupCandidate {
  readonly peerId: string;
  readonly name: string;
}

/** What the form lets the user create, or why not yet. */
export function groupFormProblem(name: string, picked: number): string | null {
  const trimmed = name.trim();
  if (trimmed.length === 0) return 'Give the group a name.';
  if (trimmed.length > MAX_GROUP_NAME)
    return `A group name has at most ${MAX_GROUP_NAME} characters.`;
  if (picked === 0) return 'Pick at least one contact.';
  return null;
}

/** The sidebar's new-group form: a name and the accepted contacts to invite. */
export function NewGroupForm({
  candidates,
  onCreate,
  onCancel,
}: {
  candidates: readonly GroupCandidate[];
  /** Creates the group; rejects with the text to show. */
  onCreate(name: string, memberPeerIds: string[]): Promise<void>;
  onCancel(): void;
}) {
  const [name, setName] = useState('');
  const [picked, setPicked] = useState<ReadonlySet<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const hintId = useId();
  const problem = groupFormProblem(name, picked.size);

  const toggle = (peerId: string) =>
    setPicked((current) => {
      const next = new Set(current);
      if (!next.delete(peerId)) next.add(peerId);
      return next;
    });

  const create = () => {
    if (problem !== null || busy) return;
    setBusy(true);
    setError(null);
    // Members in the order they are listed.
    const members = candidates.map((c) => c.peerId).filter((peerId) => picked.has(peerId));
    onCreate(name.trim(), members).then(onCancel, (reason: unknown) => {
      setBusy(false);
      setError(reason instanceof Error ? reason.message : String(reason));
    });
  };

  return (
    <form
      aria-label="New group"
      className="mx-2 mb-2 space-y-2 rounded border border-border bg-background p-2 text-sm"
      onSubmit={(event) => {
        event.preventDefault();
        create();
      }}
      onKeyDown={(event) => {
        if (event.key === 'Escape') {
          event.preventDefault();
          event.stopPropagation();
          onCancel();
        }
      }}
    >
      <input
        autoFocus
        aria-label="Group name"
        aria-describedby={hintId}
        placeholder="Group name..."
        value={name}
        onChange={(event) => setName(event.target.value)}
        className="w-full rounded border border-border bg-card px-2 py-1 text-sm outline-none focus-visible:border-primary"
      />
      <fieldset className="max-h-40 space-y-0.5 overflow-y-auto">
        <legend className="sr-only">Members</legend>
        {candidates.map((candidate) => (
          <label
            key={candidate.peerId}
            className="flex min-w-0 cursor-pointer items-center gap-2 rounded px-1 py-0.5 hover:bg-muted"
          >
            <input
              type="checkbox"
              checked={picked.has(candidate.peerId)}
              onChange={() => toggle(candidate.peerId)}
              className="accent-primary focus-visible:outline focus-visible:outline-2 focus-visible:outline-primary"
            />
            <CutText text={candidate.name} className="flex-1 text-xs" />
          </label>
        ))}
      </fieldset>
      <p id={hintId} role={error ? 'alert' : undefined} className="text-xs">
        {error !== null ? (
          <span className="text-danger">{error}</span>
        ) : (
          <span className="text-muted-foreground">{problem ?? ''}</span>
        )}
      </p>
      <div className="flex justify-end gap-2">
        <TextButton onClick={onCancel}>cancel</TextButton>
        <TextButton type="submit" tone="primary" disabled={problem !== null || busy}>
          create
        </TextButton>
      </div>
    </form>
  );
}
