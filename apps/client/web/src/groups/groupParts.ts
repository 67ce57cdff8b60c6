// What the group actions, handlers and channel-open steps share.

import { KeyedChain } from '../lib/keyedChain';
import { createLogger } from '../lib/logger';
import type { MessageStore } from '../messaging/messageStore';
import type { FeatureContext } from '../network/networkFeature';
import type { OutgoingPeerMessage } from '../network/peerEnvelope';
import { ArrivalQueue } from './arrivalQueue';
import type { Group } from './groupRecord';
import type { CoreInvoke, GroupStore } from './groupStore';

const log = createLogger('webrtc');

/** What groups read of the features below them. */
export interface GroupsDeps {
  /** The conversation store the group chat lives in. */
  readonly messages: MessageStore;
  /** The peer's accepted X25519 key. */
  keyOf(peerId: string): string | undefined;
  /** Whether the peer is an accepted contact: only such a peer may bring a new group. */
  isAcceptedContact(peerId: string): boolean;
  /** Whether the user can see the window; read receipts and unread clearing wait for it. */
  isWindowSeen?(): boolean;
  /** Whether queued messages wait (history is coming in from another device of the identity). */
  holdsQueue?(): boolean;
  /** Tells the user this side joined a group from the peer's invitation. */
  notifyGroupInvitation?(inviterPeerId: string, groupId: string, groupName: string): void;
  readonly core?: CoreInvoke;
  readonly now?: () => number;
}

export interface GroupParts {
  readonly store: GroupStore;
  readonly deps: GroupsDeps;
  readonly core: CoreInvoke;
  readonly now: () => number;
  /** Operations on one group run one at a time, keyed by group ID. */
  readonly groupChain: KeyedChain;
  readonly arrivals: ArrivalQueue;
  /** Null until the network service starts the feature. */
  context: FeatureContext | null;
  /** The group conversation on screen, or null. */
  openGroupId: string | null;
}

/**
 * Sends to every member but this side whose session is open; answers whether at least one
 * channel took it. A failed send is logged and the others go on.
 */
export function fanOut(parts: GroupParts, group: Group, message: OutgoingPeerMessage): boolean {
  const context = parts.context;
  if (!context) return false;
  let taken = false;
  for (const member of group.members) {
    if (member === context.localPeerId || !context.connMgr.get(member)?.isOpen()) continue;
    try {
      if (context.sendToPeer(member, message)) taken = true;
      else log.warn('failed to send group message');
    } catch (error) {
      log.warn('failed to send group message', error);
    }
  }
  return taken;
}

export function isOpen(parts: GroupParts, peerId: string): boolean {
  return parts.context?.connMgr.get(peerId)?.isOpen() ?? false;
}
