// Calls as a network feature: owns the call and voice messages, takes the media tracks of
// the peers' connections, and ends the call whenever its session ends, however it ends.

import type { NetworkFeature } from '../network/networkFeature';
import { CallControllerImpl, type CallControllerDeps } from './callController';
import { callRoutes } from './callMessages';

export interface Calls {
  readonly controller: CallControllerImpl;
  readonly feature: NetworkFeature;
}

export function createCalls(deps: CallControllerDeps): Calls {
  const controller = new CallControllerImpl(deps);
  const feature: NetworkFeature = {
    name: 'calls',
    handlers: callRoutes(controller),
    start: (context) => controller.attach(context),
    onTrack: (_peerId, event, session) => controller.handleTrack(event, session),
    onSessionEnd: (session) => controller.handleSessionEnd(session),
    stop: () => controller.stop(),
  };
  return { controller, feature };
}
