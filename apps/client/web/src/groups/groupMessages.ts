// The peer messages of groups: an invitation (the group record, with its key when sealed for
// the member), a member's removal and a member leaving.

import { isNonEmptyString, isRecord, isStringList } from '../network/fieldChecks';
import { peerRoute, type FeatureContext } from '../network/networkFeature';
import { accept, refuse, type Fields, type PeerMessageRoutes } from '../network/peerMessageRoute';

export const MAX_GROUP_MEMBERS = 256;

export type GroupInvitePeerMessage = {
  type: 'group-invite';
  group: Fields & { id: string; name: string; members: string[] };
} & Fields;
export type GroupMemberRemovedPeerMessage = {
  type: 'group-member-removed';
  groupId: string;
  removedPeerId: string;
};
export type GroupLeavePeerMessage = { type: 'group-leave'; groupId: string };

export const GROUP_ROUTES: PeerMessageRoutes<FeatureContext> = {
  'group-invite': peerRoute({
    check: (f, from) => {
      const group = f.group;
      return isRecord(group) &&
        isNonEmptyString(group.id) &&
        isNonEmptyString(group.name) &&
        isStringList(group.members, MAX_GROUP_MEMBERS)
        ? accept(f as GroupInvitePeerMessage)
        : refuse('rejected invalid group invite from', from.slice(0, 8));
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
