import { snippetPieces } from '../../search/snippet';
import { timeOfDay } from '../conversation/dayLabel';

export interface SearchHitRowProps {
  id: string;
  senderName: string;
  timestamp: number;
  snippet: string;
  /** The conversation's name when the hit is from another one. */
  conversationName: string | null;
  active: boolean;
  onChoose(): void;
}

/** One hit: sender, time, where it was said when elsewhere, and two lines of the snippet. */
export function SearchHitRow(props: SearchHitRowProps) {
  return (
    <li
      id={props.id}
      role="option"
      aria-selected={props.active}
      // The field keeps the focus; a click must not take it first.
      onMouseDown={(event) => event.preventDefault()}
      onClick={props.onChoose}
      className={`cursor-pointer rounded px-2 py-1 text-sm ${
        props.active ? 'bg-muted outline outline-2 outline-primary' : 'hover:bg-muted'
      }`}
    >
      <div className="flex min-w-0 items-baseline gap-2">
        <span className="truncate font-bold text-foreground">{props.senderName || 'Unknown'}</span>
        <span className="shrink-0 text-xs text-muted-foreground">{timeOfDay(props.timestamp)}</span>
        {props.conversationName !== null && (
          <span className="truncate text-xs text-info">in {props.conversationName}</span>
        )}
      </div>
      <p className="line-clamp-2 break-words text-muted-foreground">
        {snippetPieces(props.snippet).map((piece, i) =>
          piece.marked ? (
            <mark key={i} className="rounded-sm bg-warning/40 text-foreground">
              {piece.text}
            </mark>
          ) : (
            <span key={i}>{piece.text}</span>
          ),
        )}
      </p>
    </li>
  );
}
