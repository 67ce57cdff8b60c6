// The peer messages of history catch-up: the per-conversation exchange and the replication of
// the messages table through the change feed.

import { isInteger, isNonEmptyString, isStringList } from '../network/fieldChecks';
import { peerRoute, type FeatureContext } from '../network/networkFeature';
import {
  accept,
  refuse,
  unchecked,
  type Fields,
  type PeerMessageRoutes,
} from '../network/peerMessageRoute';

/** Bounds of received lists. */
export const MAX_KNOWN_IDS = 5000;
export const MAX_SYNC_MESSAGES = 2000;

export type SyncRequestPeerMessage = {
  type: 'sync-request';
  conversationWith: string;
  knownIds: string[];
};
export type SyncResponsePeerMessage = { type: 'sync-response'; messages: unknown[] };
export type CrSyncRequestPeerMessage = {
  type: 'cr-sync-request';
  siteId: string;
  sinceVersion: number;
};
export type CrSyncResponsePeerMessage = { type: 'cr-sync-response'; changes: unknown[] } & Fields;
export type CrSyncPushPeerMessage = { type: 'cr-sync-push' } & Fields;

export const SYNC_ROUTES: PeerMessageRoutes<FeatureContext> = {
  'sync-request': peerRoute({
    check: (f, from) =>
      // A peer may only ask for its own conversation with this side.
      isNonEmptyString(f.conversationWith) &&
      f.conversationWith === from &&
      isStringList(f.knownIds, MAX_KNOWN_IDS)
        ? accept<SyncRequestPeerMessage>({
            type: 'sync-request',
            conversationWith: from,
            knownIds: f.knownIds,
          })
        : refuse('rejected invalid sync-request from', from.slice(0, 8)),
  }),
  'sync-response': peerRoute({
    check: (f, from) =>
      Array.isArray(f.messages) && f.messages.length <= MAX_SYNC_MESSAGES
        ? accept<SyncResponsePeerMessage>({ type: 'sync-response', messages: f.messages })
        : refuse('rejected invalid sync-response from', from.slice(0, 8)),
  }),
  'cr-sync-request': peerRoute({
    check: (f, from) =>
      isNonEmptyString(f.siteId) && isInteger(f.sinceVersion)
        ? accept<CrSyncRequestPeerMessage>({
            type: 'cr-sync-request',
            siteId: f.siteId,
            sinceVersion: f.sinceVersion,
          })
        : refuse('rejected invalid cr-sync-request from', from.slice(0, 8)),
  }),
  'cr-sync-response': peerRoute({
    check: (f, from) =>
      Array.isArray(f.changes)
        ? accept(f as CrSyncResponsePeerMessage)
        : refuse('rejected invalid cr-sync-response from', from.slice(0, 8)),
  }),
  'cr-sync-push': peerRoute({ check: unchecked<CrSyncPushPeerMessage>() }),
};
