// The file fingerprint of an offer: the size and a djb2 hash of the base64 text of the first
// 65,536 bytes, telling a resume whether the file is still the one offered.

import { invoke } from '../lib/bridge';
import { CHUNK_BYTES } from './transferLimits';

/** djb2 over the character codes, kept to a signed 32-bit value at each step. */
export function djb2(text: string): number {
  let hash = 5381;
  for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 33) + text.charCodeAt(i)) | 0;
  return hash;
}

/** "{size}:{hash as unsigned lower-case hex}" of a base64 text. */
export function fingerprintOf(size: number, base64: string): string {
  return `${size}:${(djb2(base64) >>> 0).toString(16)}`;
}

/** The fingerprint of a local file for the given size; "{size}:0" when it cannot be read. */
export async function fileFingerprint(path: string, size: number): Promise<string> {
  try {
    const head = await invoke('read_file_chunk', {
      path,
      offset: 0,
      length: Math.min(CHUNK_BYTES, size),
    });
    return fingerprintOf(size, head);
  } catch {
    return `${size}:0`;
  }
}
