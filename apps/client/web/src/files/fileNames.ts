// Names that a peer offers, made safe to save under: no control or direction-changing
// characters, no hidden or relative names, a bounded length that keeps the extension. The
// core applies the same rule to the last component of every path it finishes.

/** Longest saved name, in UTF-8 bytes. */
export const MAX_SAVED_NAME_BYTES = 200;

// C0 and C1 controls, DEL, and the bidirectional controls that can disguise an extension.
// eslint-disable-next-line no-control-regex
const UNSAFE = /[\u0000-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

const encoder = new TextEncoder();

function utf8Length(text: string): number {
  return encoder.encode(text).length;
}

/** Cuts `text` to at most `bytes` UTF-8 bytes without splitting a character. */
function cutToBytes(text: string, bytes: number): string {
  let out = '';
  let used = 0;
  for (const char of text) {
    const size = utf8Length(char);
    if (used + size > bytes) break;
    out += char;
    used += size;
  }
  return out;
}

/**
 * The name a received file is saved under: the last component of what was offered (after any
 * "/" or "\\"), unsafe characters and a leading "." replaced by "_", and at most 200 bytes,
 * the extension kept. Empty, "." and ".." become "download".
 */
export function safeFileName(offered: string): string {
  const last = offered.split(/[/\\]/).pop() ?? '';
  let name = last.replace(UNSAFE, '_');
  if (name === '' || name === '.' || name === '..') return 'download';
  if (name.startsWith('.')) name = `_${name.slice(1)}`;
  if (utf8Length(name) <= MAX_SAVED_NAME_BYTES) return name;
  const dot = name.lastIndexOf('.');
  // An extension of up to 32 bytes is kept whole; a longer tail is cut with the rest.
  const extension = dot > 0 && utf8Length(name.slice(dot)) <= 32 ? name.slice(dot) : '';
  const stem = name.slice(0, name.length - extension.length);
  return cutToBytes(stem, MAX_SAVED_NAME_BYTES - utf8Length(extension)) + extension;
}

/**
 * The components of a relative path inside an offered folder, each made safe; null when the
 * path could leave the folder (absolute, a drive, "..") or names nothing.
 */
export function safeRelativePath(relPath: string): string[] | null {
  if (relPath === '' || relPath.includes('\0')) return null;
  if (relPath.startsWith('/') || relPath.startsWith('\\') || /^[A-Za-z]:/.test(relPath)) {
    return null;
  }
  const parts = relPath.split(/[/\\]/);
  if (parts.some((part) => part === '..' || part === '' || part === '.')) return null;
  return parts.map(safeFileName);
}
