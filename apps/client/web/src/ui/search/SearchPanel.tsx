import { X } from 'lucide-react';
import { useEffect, useRef, type KeyboardEvent } from 'react';
import type { FoundHit } from '../../search/searchActions';
import type { SearchPanelState } from '../../search/searchPanelModel';
import { IconButton } from '../common/IconButton';
import { SearchHitRow } from './SearchHitRow';

export interface SearchPanelProps {
  state: SearchPanelState;
  /** The conversation's name for a hit from another conversation, else null. */
  elsewhereName(hit: FoundHit): string | null;
  onText(text: string): void;
  onMove(step: number): void;
  onChoose(hit: FoundHit): void;
  onClose(): void;
}

const HIT_ID = 'search-hit-';

/** Full-text search over all messages; the field keeps the focus, arrows pick a hit. */
export function SearchPanel({ state, elsewhereName, ...on }: SearchPanelProps) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      on.onClose();
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      on.onMove(event.key === 'ArrowDown' ? 1 : -1);
    } else if (event.key === 'Enter') {
      const hit = state.hits[state.active];
      if (hit) {
        event.preventDefault();
        on.onChoose(hit);
      }
    }
  };

  const blank = state.text.trim() === '';
  return (
    <div role="search" className="border-b border-border bg-card px-3 py-2">
      <div className="flex items-center gap-2">
        <input
          ref={field}
          type="text"
          value={state.text}
          placeholder="Search all messages..."
          aria-label="Search all messages..."
          role="combobox"
          aria-expanded={state.hits.length > 0}
          aria-controls="search-hits"
          aria-activedescendant={state.active >= 0 ? `${HIT_ID}${state.active}` : undefined}
          onChange={(event) => on.onText(event.target.value)}
          onKeyDown={onKeyDown}
          className="min-w-0 flex-1 rounded border border-border bg-background px-2 py-1 text-sm text-foreground placeholder:text-muted-foreground focus-visible:outline focus-visible:outline-2 focus-visible:outline-primary"
        />
        <IconButton label="Close search" onClick={on.onClose}>
          <X aria-hidden="true" className="h-4 w-4" />
        </IconButton>
      </div>
      {state.searching && <p className="pt-1 text-xs text-muted-foreground">searching...</p>}
      {!blank && !state.searching && state.hits.length === 0 && (
        <p className="pt-1 text-xs text-muted-foreground">No results found</p>
      )}
      {state.hits.length > 0 && (
        <ul id="search-hits" role="listbox" className="mt-1 max-h-72 overflow-y-auto">
          {state.hits.map((hit, i) => (
            <SearchHitRow
              key={hit.messageId}
              id={`${HIT_ID}${i}`}
              senderName={hit.senderName}
              timestamp={hit.timestamp}
              snippet={hit.snippet}
              conversationName={elsewhereName(hit)}
              active={i === state.active}
              onChoose={() => on.onChoose(hit)}
            />
          ))}
        </ul>
      )}
    </div>
  );
}
