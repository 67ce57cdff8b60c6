// Taking a member out of a group: a fresh key first (without one nothing changes), then the
// member list, then the word to the others and the new key to each of them.

import { createLogger } from '../lib/logger';
import { sendInvites } from './groupInvite';
import { fanOut, isOpen, type GroupParts } from './groupParts';

const cryptoLog = createLogger('crypto');

/**
 * REQUIRES: running in the group's chain. `tellRemoved` sends the removed peer the notice too
 * (not done for a member that left on its own).
 */
export async function removeAndRotate(
  parts: GroupParts,
  groupId: string,
  removedPeerId: string,
  tellRemoved: boolean,
): Promise<void> {
  const { store, core } = parts;
  let key: string;
  try {
    key = await core('generate_group_key');
  } catch (error) {
    cryptoLog.error('failed to rotate group key, aborting member removal:', error);
    return;
  }
  void store.removeMember(groupId, removedPeerId, 'local');
  void store.setGroupKey(groupId, key, 'local');
  cryptoLog.info(`rotated group key after removing ${removedPeerId.slice(0, 8)}...`);
  const group = store.getGroup(groupId);
  if (!group) return;
  const notice = { type: 'group-member-removed', groupId, removedPeerId };
  fanOut(parts, group, notice);
  if (tellRemoved) parts.context?.sendToPeer(removedPeerId, notice);
  const local = parts.context?.localPeerId;
  const staying = group.members.filter((member) => member !== local && isOpen(parts, member));
  await sendInvites(core, parts.context, group, key, staying, parts.deps.keyOf);
}
