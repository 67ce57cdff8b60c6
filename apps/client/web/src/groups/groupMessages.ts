// The peer messages of groups: an invitation (the group record, with its key when sealed for
// the member), a member's removal and a member leaving, with their checks.

import { isNonEmptyString, isString } from '../network/fieldChecks';
import { peerRoute, type FeatureContext } from '../network/networkFeature';
import { accept, refuse, type PeerMessageRoutes } from '../network/peerMessageRoute';
import { readGroupRecord, type Group } from './groupRecord';

export { MAX_GROUP_MEMBERS } from './groupRecord';

export type GroupInvitePeerMessage = {
  type: 'group-invite';
  group: Group;
  encryptedGroupKey?: string;
};
export type GroupMemberRemovedPeerMessage = {
  type: 'group-member-removed';
  groupId: string;
  removedPeerId: string;
};
export type GroupLeavePeerMessage = { type: 'group-leave'; groupId: string };

/** A sealed 64-character key is 184 hex characters; anything much longer is not one. */
const MAX_SEALED_KEY_CHARS = 512;

/** The checks of the group messages; the feature adds the handlers. */
export const GROUP_ROUTES: PeerMessageRoutes<FeatureContext> = {
  'group-invite': peerRoute({
    check: (f, from) => {
      const group = readGroupRecord(f.group, from);
      if (group === null) return refuse('rejected invalid group invite from', from.slice(0, 8));
      return accept<GroupInvitePeerMessage>({
        type: 'group-invite',
        group,
        ...(isString(f.encryptedGroupKey) && f.encryptedGroupKey.length <= MAX_SEALED_KEY_CHARS
          ? { encryptedGroupKey: f.encryptedGroupKey }
          : {}),
      });
    },
  }),
  'group-member-removed': peerRoute({
    check: (f, from) =>
      isNonEmptyString(f.groupId) && isNonEmptyString(f.removedPeerId)
        ? accept<GroupMemberRemovedPeerMessage>({
            type: 'group-member-removed',
            groupId: f.groupId,
            removedPeerId: f.removedPeerId,
          })
        : refuse('rejected invalid group-member-removed from', from.slice(0, 8)),
  }),
  'group-leave': peerRoute({
    check: (f, from) =>
      isNonEmptyString(f.groupId)
        ? accept<GroupLeavePeerMessage>({ type: 'group-leave', groupId: f.groupId })
        : refuse('rejected invalid group-leave from', from.slice(0, 8)),
  }),
};
