// The peer messages of contact requests: a request, its answer and a removal.

import { peerRoute, type FeatureContext } from '../network/networkFeature';
import { accept, refuse, type PeerMessageRoutes } from '../network/peerMessageRoute';

export const MAX_DISPLAY_NAME = 50;

export type ContactRequestPeerMessage = { type: 'contact-request'; displayName: string };
export type ContactResponsePeerMessage = {
  type: 'contact-response';
  displayName: string;
  accepted?: unknown;
};
export type ContactRemovePeerMessage = { type: 'contact-remove' };

function isDisplayName(value: unknown): value is string {
  return typeof value === 'string' && value.length >= 1 && value.length <= MAX_DISPLAY_NAME;
}

export const CONTACT_ROUTES: PeerMessageRoutes<FeatureContext> = {
  'contact-request': peerRoute({
    check: (f, from) =>
      isDisplayName(f.displayName)
        ? accept<ContactRequestPeerMessage>({
            type: 'contact-request',
            displayName: f.displayName,
          })
        : refuse('rejected contact-request with empty displayName from', from.slice(0, 8)),
  }),
  'contact-response': peerRoute({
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
    check: () => accept<ContactRemovePeerMessage>({ type: 'contact-remove' }),
  }),
};
