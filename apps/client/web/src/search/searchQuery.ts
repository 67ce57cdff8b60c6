// The full-text query for what the user typed: every word searched as text, so that
// apostrophes, hyphens, quotes and the index's operator words never make a query fail.

/** Typed text beyond this many characters is not searched. */
export const MAX_SEARCH_CHARACTERS = 256;

/** The last word is searched as a prefix from this many characters on. */
export const PREFIX_MIN_CHARACTERS = 2;

/** One word as a full-text string: quoted, with its own quotes doubled. */
function quoted(word: string): string {
  return `"${word.replaceAll('"', '""')}"`;
}

/**
 * The query for `typed`: its words (split on white space) as quoted strings that must all
 * match, the last one also as a prefix once it is long enough. Empty when nothing is typed.
 */
export function buildSearchQuery(typed: string): string {
  // Cut by code point, so that an emoji is never split into a lone surrogate.
  const text = Array.from(typed).slice(0, MAX_SEARCH_CHARACTERS).join('');
  const words = text.split(/\s+/u).filter((word) => word !== '');
  const last = words.length - 1;
  return words
    .map((word, i) => {
      const prefix = i === last && Array.from(word).length >= PREFIX_MIN_CHARACTERS;
      return prefix ? `${quoted(word)}*` : quoted(word);
    })
    .join(' ');
}
