// File transfer as a network feature: owns the file messages; resuming transfers takes its
// place in the channel-open sequence.

import type { NetworkFeature } from '../network/networkFeature';
import { FILE_ROUTES } from './fileMessages';

export function filesFeature(): NetworkFeature {
  return { name: 'files', handlers: FILE_ROUTES };
}
