// Opening a group body: the current key first, then the keys it replaced, newest first, so
// messages sent before a rotation still read after a reload.

import type { GroupParts } from './groupParts';

/** The plaintext, or undefined when no held key opens it. */
export async function openGroupBody(
  parts: Pick<GroupParts, 'store' | 'core'>,
  groupId: string,
  body: string,
): Promise<string | undefined> {
  const current = parts.store.getGroupKey(groupId);
  const keys = current === undefined ? [] : [current];
  for (const key of [...keys, ...parts.store.oldKeysOf(groupId)]) {
    try {
      return await parts.core('decrypt_group_message', { keyHex: key, ciphertextHex: body });
    } catch {
      // The next older key may open it.
    }
  }
  return undefined;
}
