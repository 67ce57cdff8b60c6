// The peer messages of history catch-up: the per-conversation exchange and the replication of
// the messages table through the change feed.

import { isInteger, isNonEmptyString, isString, isStringList } from '../network/fieldChecks';
import { isDeviceId } from '../network/sessionAddress';
import { MAX_PROOF_CHARS } from './deviceProof';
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
  /** The oldest listed ID when the list holds only the newest: nothing below it is wanted. */
  sinceId?: string;
};
export type SyncResponsePeerMessage = { type: 'sync-response'; messages: unknown[] };
export type CrSyncRequestPeerMessage = {
  type: 'cr-sync-request';
  siteId: string;
  sinceVersion: number;
};
export type CrSyncResponsePeerMessage = {
  type: 'cr-sync-response';
  changes: unknown[];
  /** The version of the sender's feed the receiver is complete through after this part. */
  dbVersion: number;
  /** On the last part of a page: whether to ask again. */
  more?: boolean;
  /** The length of the changes' wire text. */
  wireChars: number;
};
export type CrSyncPushPeerMessage = { type: 'cr-sync-push' } & Fields;
export type DeviceProofPeerMessage = { type: 'device-proof'; deviceId: string; proof: string };

const SITE_ID = /^[0-9a-fA-F]{32}$/;
const HEX = /^[0-9a-fA-F]+$/;

export const SYNC_ROUTES: PeerMessageRoutes<FeatureContext> = {
  'sync-request': peerRoute({
    check: (f, from) =>
      // A peer may only ask for its own conversation with this side.
      isNonEmptyString(f.conversationWith) &&
      f.conversationWith === from &&
      isStringList(f.knownIds, MAX_KNOWN_IDS) &&
      (f.sinceId === undefined || isString(f.sinceId))
        ? accept<SyncRequestPeerMessage>({
            type: 'sync-request',
            conversationWith: from,
            knownIds: f.knownIds,
            ...(f.sinceId === undefined ? {} : { sinceId: f.sinceId }),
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
    ownDevices: true,
    check: (f, from) =>
      isNonEmptyString(f.siteId) && SITE_ID.test(f.siteId) && isInteger(f.sinceVersion)
        ? accept<CrSyncRequestPeerMessage>({
            type: 'cr-sync-request',
            siteId: f.siteId,
            sinceVersion: f.sinceVersion,
          })
        : refuse('rejected invalid cr-sync-request from', from.slice(0, 8)),
  }),
  'cr-sync-response': peerRoute({
    ownDevices: true,
    check: (f, from) =>
      Array.isArray(f.changes) &&
      (f.dbVersion === undefined || (isInteger(f.dbVersion) && f.dbVersion >= 0)) &&
      (f.more === undefined || typeof f.more === 'boolean')
        ? accept<CrSyncResponsePeerMessage>({
            type: 'cr-sync-response',
            changes: f.changes,
            dbVersion: (f.dbVersion as number | undefined) ?? 0,
            ...(f.more === undefined ? {} : { more: f.more }),
            wireChars: JSON.stringify(f.changes).length,
          })
        : refuse('rejected invalid cr-sync-response from', from.slice(0, 8)),
  }),
  'cr-sync-push': peerRoute({ ownDevices: true, check: unchecked<CrSyncPushPeerMessage>() }),
  'device-proof': peerRoute({
    ownDevices: true,
    check: (f, from) =>
      isDeviceId(f.deviceId) &&
      isString(f.proof) &&
      f.proof.length <= MAX_PROOF_CHARS &&
      HEX.test(f.proof)
        ? accept<DeviceProofPeerMessage>({
            type: 'device-proof',
            deviceId: f.deviceId,
            proof: f.proof,
          })
        : refuse('rejected invalid device-proof from', from.slice(0, 8)),
  }),
};
