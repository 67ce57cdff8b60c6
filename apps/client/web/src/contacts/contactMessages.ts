// The peer messages of contact requests: a request, its answer and a removal.

import { peerRoute, type FeatureContext } from '../network/networkFeature';
import { accept, refuse, type PeerMessageRoutes, type Step } from '../network/peerMessageRoute';
import { isDisplayName } from './displayNameDirectory';

export type ContactRequestPeerMessage = { type: 'contact-request'; displayName: string };
export type ContactResponsePeerMessage = {
  type: 'contact-response';
  displayName: string;
  accepted?: unknown;
};
export type ContactRemovePeerMessage = { type: 'contact-remove' };

/** What runs on a contact message that passed its checks. */
export interface ContactMessageHandlers {
  request(context: FeatureContext, from: string, message: ContactRequestPeerMessage): Step;
  response(context: FeatureContext, from: string, message: ContactResponsePeerMessage): Step;
  remove(context: FeatureContext, from: string, message: ContactRemovePeerMessage): Step;
}

export function contactRoutes(
  handlers?: ContactMessageHandlers,
): PeerMessageRoutes<FeatureContext> {
  return {
    'contact-request': peerRoute({
      handle: handlers?.request,
      check: (f, from) =>
        isDisplayName(f.displayName)
          ? accept<ContactRequestPeerMessage>({
              type: 'contact-request',
              displayName: f.displayName,
            })
          : refuse('rejected contact-request with empty displayName from', from.slice(0, 8)),
    }),
    'contact-response': peerRoute({
      handle: handlers?.response,
      check: (f, from) =>
        isDisplayName(f.displayName)
          ? accept<ContactResponsePeerMessage>({
              type: 'contact-response',
              displayName: f.displayName,
              accepted: f.accepted,
            })
          : refuse('rejected contact-response with invalid displayName from', from.slice(0, 8)),
    }),
    'contact-remove': peerRoute({
      handle: handlers?.remove,
      check: () => accept<ContactRemovePeerMessage>({ type: 'contact-remove' }),
    }),
  };
}
