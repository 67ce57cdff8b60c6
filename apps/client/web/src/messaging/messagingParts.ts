// What the messaging actions, handlers and lifecycle share: the stores, the lower features
// they read through, and the network context once the service has started the feature.

import type { FeatureContext } from '../network/networkFeature';
import type { MessageStore } from './messageStore';
import type { LocalPresence, RemotePresence } from './presence';
import type { TypingTracker } from './typingTracker';

/**
 * What messaging asks of the group conversations, which sit above it: the composition root
 * hands it in.
 */
export interface GroupConversations {
  /** Whether the ID names a held group. */
  isGroup(id: string): boolean;
  /**
   * Whether the peer may post to the held group (it is in the member list). A refusal is
   * logged, counted and answered by the groups.
   */
  admits(groupId: string, peerId: string): boolean;
  /** A group body opened for a notification; undefined when no held key opens it. */
  openBody(groupId: string, body: string): Promise<string | undefined>;
}

/** What messaging reads of the features below it. */
export interface MessagingDeps {
  /** The peer's pinned X25519 key (`PeerKeyStore.keyOf`). */
  keyOf(peerId: string): string | undefined;
  /** Takes a name a peer announced for itself (the contacts' display-name directory). */
  recordDisplayName?(peerId: string, displayName: string): void;
  /** Whether the discovery server's network map lists a peer with this ID. */
  isOnNetworkMap?(peerId: string): boolean;
  /** Whether an ID names a known group. */
  isGroup?(id: string): boolean;
  /** Group chat rides on the direct messages; without it group content is refused. */
  groups?: GroupConversations;
  /** Whether the user can see the window; read receipts and unread clearing wait for it. */
  isWindowSeen?(): boolean;
  /**
   * Whether queued messages wait: while history comes in from another device of the identity,
   * rows that device already sent look queued until their marks arrive.
   */
  holdsQueue?(): boolean;
  /** The notification layer's calls, handed in from above. */
  notifyNewMessage?(title: string, body: string, conversationId: string): void;
  playMessageSound?(): void;
}

export interface MessagingParts {
  readonly store: MessageStore;
  readonly typing: TypingTracker;
  readonly remotePresence: RemotePresence;
  readonly localPresence: LocalPresence;
  /** Peer ID to the timer the peer set, in milliseconds; memory only. */
  readonly disappearingTimers: Map<string, number>;
  readonly deps: MessagingDeps;
  /** Null until the network service starts the feature. */
  context: FeatureContext | null;
}
