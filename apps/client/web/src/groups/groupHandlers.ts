// What this side does with the group peer messages of one peer, in the order they came. The
// creator decides membership and key: its invite replaces the held member list, and once a
// group with a creator has a key only the creator may replace it.

import { createLogger } from '../lib/logger';
import { incrementMetric } from '../lib/metrics';
import type { FeatureContext } from '../network/networkFeature';
import type {
  GroupInvitePeerMessage,
  GroupLeavePeerMessage,
  GroupMemberRemovedPeerMessage,
} from './groupMessages';
import type { GroupParts } from './groupParts';
import { isMember, type Group } from './groupRecord';
import { removeAndRotate } from './groupRotation';
import type { InviteBook } from './inviteBook';

const log = createLogger('webrtc');
const cryptoLog = createLogger('crypto');
const syncLog = createLogger('cr-sync');

const HEX_KEY = /^[0-9a-fA-F]{64}$/;

function reject(logger: typeof log, text: string): void {
  logger.warn(text);
  incrementMetric('webrtc.rejected');
}

export function groupHandlers(parts: GroupParts, invites: InviteBook) {
  const { store, core } = parts;

  /** Joins, or takes the creator's member list; false when the invite goes no further. */
  async function takeRecord(context: FeatureContext, from: string, group: Group) {
    const peer8 = from.slice(0, 8);
    const held = store.getGroup(group.id);
    if (held) {
      if (held.creatorPeerId === from) await store.replaceMembers(group.id, group.members, 'peer');
      return true;
    }
    if (store.hasLeft(group.id)) {
      context.sendToPeer(from, { type: 'group-leave', groupId: group.id });
      log.debug(`answered invite for left group ${group.id.slice(0, 8)}... with a leave`);
      return false;
    }
    const local = context.localPeerId;
    if (local === null || !group.members.includes(local)) {
      reject(
        log,
        `rejected group invite from ${peer8}... — not a member of ${group.id.slice(0, 8)}...`,
      );
      return false;
    }
    if (!parts.deps.isAcceptedContact(from) || !invites.take(from)) {
      reject(log, `rejected group invite from ${peer8}... — not a contact`);
      return false;
    }
    store.addGroup(group, 'peer');
    void store.persistGroup(group, 'failed to persist group invite:');
    syncLog.info(`received group invite: ${group.name} from ${peer8}...`);
    parts.deps.notifyGroupInvitation?.(from, group.id, group.name);
    return true;
  }

  async function takeKey(from: string, groupId: string, sealed: string) {
    const peer8 = from.slice(0, 8);
    const peerKey = parts.deps.keyOf(from);
    if (peerKey === undefined) return;
    let key: string;
    try {
      key = await core('decrypt_from_peer', {
        remoteX25519PublicHex: peerKey,
        remotePeerId: from,
        ciphertextHex: sealed,
      });
    } catch (error) {
      cryptoLog.warn('failed to decrypt group key', error);
      return;
    }
    if (!HEX_KEY.test(key)) {
      reject(cryptoLog, `rejected invalid group key format from ${peer8}...`);
      return;
    }
    key = key.toLowerCase();
    const group = store.getGroup(groupId);
    if (!group) return;
    if (!isMember(group, from)) {
      cryptoLog.warn(`rejected group key from ${peer8}... — not a member of ${group.name}`);
      return;
    }
    const current = store.getGroupKey(groupId);
    if (current === key) return;
    if (
      current !== undefined &&
      group.creatorPeerId !== undefined &&
      group.creatorPeerId !== from
    ) {
      reject(cryptoLog, `rejected group key from ${peer8}... — not the group creator`);
      return;
    }
    await store.setGroupKey(groupId, key, 'peer');
    cryptoLog.info(`received group key for ${group.name}`);
  }

  return {
    invite(context: FeatureContext, from: string, message: GroupInvitePeerMessage) {
      const { group, encryptedGroupKey } = message;
      return parts.groupChain.run(group.id, async () => {
        if (!(await takeRecord(context, from, group))) return;
        if (typeof encryptedGroupKey === 'string') await takeKey(from, group.id, encryptedGroupKey);
      });
    },

    memberRemoved(
      _context: FeatureContext,
      from: string,
      { groupId, removedPeerId }: GroupMemberRemovedPeerMessage,
    ) {
      return parts.groupChain.run(groupId, async () => {
        const group = store.getGroup(groupId);
        if (!group) {
          return reject(
            log,
            `rejected group-member-removed for unknown group ${groupId.slice(0, 8)}...`,
          );
        }
        if (group.creatorPeerId === undefined || group.creatorPeerId !== from) {
          return reject(
            log,
            `rejected group-member-removed from ${from.slice(0, 8)}... — not the group creator`,
          );
        }
        await store.removeMember(groupId, removedPeerId, 'peer');
        syncLog.info(`member removed from group ${groupId.slice(0, 8)}...`);
      });
    },

    leave(context: FeatureContext, from: string, { groupId }: GroupLeavePeerMessage) {
      return parts.groupChain.run(groupId, async () => {
        const group = store.getGroup(groupId);
        if (!isMember(group, from)) return;
        if (group?.creatorPeerId !== undefined && group.creatorPeerId === context.localPeerId) {
          // The leaver still holds the key: replace it as a removal does.
          await removeAndRotate(parts, groupId, from, false);
        } else {
          await store.removeMember(groupId, from, 'peer');
        }
        syncLog.info(`${from.slice(0, 8)}... left group ${groupId.slice(0, 8)}...`);
      });
    },
  };
}
