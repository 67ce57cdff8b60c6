// Direct messages as a network feature: owns the messaging family of peer messages; presence
// and the flush of queued messages take its place in the channel-open sequence.

import type { NetworkFeature } from '../network/networkFeature';
import { MESSAGING_ROUTES } from './messagingMessages';

export function messagingFeature(): NetworkFeature {
  return { name: 'messaging', handlers: MESSAGING_ROUTES };
}
