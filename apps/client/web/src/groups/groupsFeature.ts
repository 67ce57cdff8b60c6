// Groups as network features. Groups take two places in the channel-open sequence: their keys
// are re-sent early and not waited for, their invitations go last. So the folder offers two
// features, one per place.

import { createLogger } from '../lib/logger';
import type { FeatureContext, NetworkFeature } from '../network/networkFeature';
import type { Step } from '../network/peerMessageRoute';
import { GROUP_ROUTES } from './groupMessages';

const log = createLogger('crypto');

export interface GroupKeyDeps {
  /** Re-sends the keys of the groups shared with the peer. */
  redistribute(peerId: string, context: FeatureContext): Step;
}

/** Re-sends group keys when a channel opens, without holding up the rest of the sequence. */
export function groupKeysFeature(deps: GroupKeyDeps): NetworkFeature {
  return {
    name: 'group-keys',
    handlers: {},
    onChannelOpen: (peerId, context) => {
      void (async () => deps.redistribute(peerId, context))().catch((error: unknown) =>
        log.error('failed to redistribute group keys:', error),
      );
    },
  };
}

/** The group messages; the invitations of the channel-open sequence join here. */
export function groupsFeature(): NetworkFeature {
  return { name: 'groups', handlers: GROUP_ROUTES };
}
