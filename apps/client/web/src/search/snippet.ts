// A search snippet as text pieces. The index marks each match with "<mark>" and "</mark>";
// the snippet is otherwise message text, which is never rendered as markup.

export interface SnippetPiece {
  readonly text: string;
  /** Between a "<mark>" and its "</mark>". */
  readonly marked: boolean;
}

const OPEN = '<mark>';
const CLOSE = '</mark>';

/** A tag other than the markers (named element, optional attributes); dropped from the text. */
const OTHER_TAG = /<\/?[A-Za-z][A-Za-z0-9-]*(?:\s[^<>]*)?\/?>/g;

function withoutTags(text: string): string {
  return text.replace(OTHER_TAG, '');
}

/**
 * The pieces of `snippet`, split on the exact markers. Other tags are dropped, keeping their
 * inner text; entities and stray angle brackets stay as they are. A marker left open marks
 * the rest.
 */
export function snippetPieces(snippet: string): SnippetPiece[] {
  const pieces: SnippetPiece[] = [];
  const push = (text: string, marked: boolean) => {
    const clean = withoutTags(text);
    if (clean !== '') pieces.push({ text: clean, marked });
  };
  let at = 0;
  while (at < snippet.length) {
    const open = snippet.indexOf(OPEN, at);
    if (open < 0) break;
    push(snippet.slice(at, open), false);
    const start = open + OPEN.length;
    const close = snippet.indexOf(CLOSE, start);
    const end = close < 0 ? snippet.length : close;
    push(snippet.slice(start, end), true);
    at = close < 0 ? snippet.length : close + CLOSE.length;
  }
  push(snippet.slice(at).replaceAll(CLOSE, ''), false);
  return pieces;
}
