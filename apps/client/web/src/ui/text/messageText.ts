// Message text as the views draw it: a few inline marks, fenced code and links, parsed into
// segments that are always rendered as text nodes. Peer text never becomes HTML.

export type InlineSegment =
  | { kind: 'plain' | 'bold' | 'italic' | 'code' | 'strike'; text: string }
  | { kind: 'link'; text: string; href: string };

export type TextBlock =
  | { kind: 'code-block'; text: string }
  /** Lines of inline segments, joined by line breaks. */
  | { kind: 'paragraph'; lines: InlineSegment[][] };

const FENCE = /```(?:[A-Za-z0-9_+#.-]+)?\n?([\s\S]*?)```/g;

/** Only http and https targets become links, in any letter case. */
export function isSafeLinkTarget(href: string): boolean {
  try {
    const { protocol } = new URL(href);
    return protocol === 'http:' || protocol === 'https:';
  } catch {
    return false;
  }
}

// Each pattern is tried at the current position, in this order; the contents are the shortest
// that close the mark.
// A rule answers the segment and how many characters it used, or null to let the next try.
type Taken = { segment: InlineSegment; length: number };
type Rule = { pattern: RegExp; take(match: RegExpExecArray): Taken | null };

const whole =
  (make: (m: RegExpExecArray) => InlineSegment) =>
  (m: RegExpExecArray): Taken => ({ segment: make(m), length: m[0].length });

const TRAILING_PUNCTUATION = /[.,;:!?)]+$/;

const RULES: readonly Rule[] = [
  { pattern: /\*\*(.+?)\*\*/y, take: whole((m) => ({ kind: 'bold', text: m[1] ?? '' })) },
  { pattern: /`(.+?)`/y, take: whole((m) => ({ kind: 'code', text: m[1] ?? '' })) },
  { pattern: /~~(.+?)~~/y, take: whole((m) => ({ kind: 'strike', text: m[1] ?? '' })) },
  {
    pattern: /\[([^\]]+?)\]\((https?:\/\/[^)]+?)\)/iy,
    take: (m) =>
      isSafeLinkTarget(m[2] ?? '')
        ? { segment: { kind: 'link', text: m[1] ?? '', href: m[2] ?? '' }, length: m[0].length }
        : null,
  },
  {
    // Trailing punctuation is left out of the link and stays plain text.
    pattern: /https?:\/\/[^\s<>)"]+/iy,
    take: (m) => {
      const url = m[0].replace(TRAILING_PUNCTUATION, '');
      if (!isSafeLinkTarget(url)) return null;
      return { segment: { kind: 'link', text: url, href: url }, length: url.length };
    },
  },
  { pattern: /\*(.+?)\*/y, take: whole((m) => ({ kind: 'italic', text: m[1] ?? '' })) },
];

/** One line's segments; neighbouring plain text is merged. */
export function parseInline(line: string): InlineSegment[] {
  const segments: InlineSegment[] = [];
  let plain = '';
  let at = 0;
  const flushPlain = () => {
    if (plain) segments.push({ kind: 'plain', text: plain });
    plain = '';
  };
  while (at < line.length) {
    let taken: Taken | null = null;
    for (const rule of RULES) {
      rule.pattern.lastIndex = at;
      const match = rule.pattern.exec(line);
      taken = match && rule.take(match);
      if (taken) break;
    }
    if (taken) {
      flushPlain();
      segments.push(taken.segment);
      at += taken.length;
    } else {
      plain += line[at];
      at += 1;
    }
  }
  flushPlain();
  return segments;
}

function paragraph(text: string): TextBlock {
  return { kind: 'paragraph', lines: text.split('\n').map(parseInline) };
}

/** The blocks of a message: fenced code verbatim, everything else as inline lines. */
export function parseMessageText(text: string): TextBlock[] {
  const blocks: TextBlock[] = [];
  let last = 0;
  for (const match of text.matchAll(FENCE)) {
    const start = match.index ?? 0;
    if (start > last) blocks.push(paragraph(text.slice(last, start).replace(/\n$/, '')));
    blocks.push({ kind: 'code-block', text: match[1] ?? '' });
    last = start + match[0].length;
  }
  if (last < text.length || blocks.length === 0) {
    blocks.push(paragraph(text.slice(last).replace(/^\n/, '')));
  }
  return blocks;
}

/** Splits text around case-insensitive occurrences of `term`, marking the matches. */
export function highlightParts(text: string, term: string): { text: string; match: boolean }[] {
  const needle = term.trim().toLowerCase();
  if (!needle) return [{ text, match: false }];
  const haystack = text.toLowerCase();
  const parts: { text: string; match: boolean }[] = [];
  let at = 0;
  for (let found = haystack.indexOf(needle); found >= 0; found = haystack.indexOf(needle, at)) {
    if (found > at) parts.push({ text: text.slice(at, found), match: false });
    parts.push({ text: text.slice(found, found + needle.length), match: true });
    at = found + needle.length;
  }
  if (at < text.length) parts.push({ text: text.slice(at), match: false });
  return parts;
}
