// Peer-supplied names and texts on their way into a desktop notification: no control or
// direction-override characters (which could disguise a name or break the popup's layout),
// and bounded lengths.

export const MAX_TITLE_CHARS = 64;
export const MAX_BODY_CHARS = 200;

const LINE_BREAKS = /[\t\n\r\v\f\u0085\u2028\u2029]+/gu;
// Other controls, and the embedding, override and isolate marks that reorder text.
const HIDDEN = /[\p{Cc}\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/gu;

/**
 * The text with line breaks turned into single spaces and the hidden characters removed, cut
 * to `max` characters (code points) in all, the last one "…" when cut.
 */
export function plainText(text: string, max: number): string {
  const clean = text.replace(LINE_BREAKS, ' ').replace(HIDDEN, '').trim();
  const chars = Array.from(clean);
  if (chars.length <= max) return clean;
  return `${chars.slice(0, max - 1).join('')}…`;
}
