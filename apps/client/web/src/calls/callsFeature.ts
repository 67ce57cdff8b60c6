// Calls as a network feature: owns the call and voice messages; media tracks and the clean-up
// at channel close join here.

import type { NetworkFeature } from '../network/networkFeature';
import { CALL_ROUTES } from './callMessages';

export function callsFeature(): NetworkFeature {
  return { name: 'calls', handlers: CALL_ROUTES };
}
