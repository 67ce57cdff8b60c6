// The composition root of an unlocked identity: the stores, the features in the order of the
// channel-open sequence, and the network service that runs them. Built after unlock, torn
// down when the page goes away; the route gate only starts and ends it.

import type { CallControllerImpl } from '../calls/callController';
import { createCalls } from '../calls/callsFeature';
import type { ContactRequestQueue } from '../contacts/contactRequestQueue';
import type { ContactStore } from '../contacts/contactStore';
import { createContacts, type ContactsActions } from '../contacts/contactsFeature';
import type { DisplayNameDirectory } from '../contacts/displayNameDirectory';
import { createFiles, type Files } from '../files/filesFeature';
import type { GroupsActions } from '../groups/groupActions';
import type { GroupStore } from '../groups/groupStore';
import { createGroups, type Groups } from '../groups/groupsFeature';
import type { KeyTrustStore } from '../keys/keyTrustStore';
import { createKeys, type KeysActions } from '../keys/keysFeature';
import type { PeerKeyStore } from '../keys/peerKeyStore';
import { createLogger } from '../lib/logger';
import { metrics } from '../lib/metrics';
import { createSearchActions, type SearchActions } from '../search/searchActions';
import { createMessaging, type Messaging } from '../messaging/messagingFeature';
import { KnownServersFeature } from '../network/knownServersFeature';
import type { NetworkFeature } from '../network/networkFeature';
import { NetworkService, type NetworkServiceOptions } from '../network/networkService';
import {
  notifyContactAccepted,
  notifyContactRequest,
  notifyGroupInvitation,
  notifyMessage,
  playMessageSound,
} from '../notifications/notify';
import { prepareNotifications } from '../notifications/prepareNotifications';
import { SyncFeature } from '../sync/syncFeature';
import { ReadyFlag } from './readyFlag';

const log = createLogger('webrtc');

/** What the views call; each feature adds its actions. */
export type SessionActions = ContactsActions & KeysActions & GroupsActions;

export interface Session {
  readonly contacts: ContactStore;
  readonly contactRequests: ContactRequestQueue;
  readonly displayNames: DisplayNameDirectory;
  readonly peerKeys: PeerKeyStore;
  readonly keyTrust: KeyTrustStore;
  readonly actions: SessionActions;
  readonly sync: SyncFeature;
  readonly files: Files;
  readonly messaging: Messaging;
  readonly groups: GroupStore;
  readonly search: SearchActions;
  /** The one current call and its operations. */
  readonly calls: CallControllerImpl;
  /** Settles once the group messages received so far have been handled (for tests). */
  readonly groupsIdle: Groups['idle'];
  readonly features: readonly NetworkFeature[];
  readonly network: NetworkService;
  /** Set once start-up has loaded the stores; the views wait for it. */
  readonly ready: ReadyFlag;
}

/** The edges a test replaces: the discovery client, the sessions, the rate books. */
export type SessionOptions = Omit<NetworkServiceOptions, 'contacts' | 'features'>;

/** Builds the stores, the features and the network service; starts nothing. */
export function buildSession(options: SessionOptions = {}): Session {
  const keys = createKeys();
  // Contacts ask messaging whether a peer announced itself as a bot; messaging is built
  // next, and the question is only asked once the network runs.
  const contacts = createContacts({
    keys,
    isBot: (peerId) => messaging.actions.isBot(peerId),
    notifyContactRequest,
    notifyContactAccepted,
  });
  // Groups sit above messaging and are built after it; messaging asks them only once the
  // network runs.
  const messaging = createMessaging({
    isGroup: (id) => groups.store.hasGroup(id),
    groups: {
      isGroup: (id) => groups.conversations.isGroup(id),
      admits: (groupId, peerId) => groups.conversations.admits(groupId, peerId),
      openBody: (groupId, body) => groups.conversations.openBody(groupId, body),
    },
    keyOf: (peerId) => keys.actions.getPeerX25519Key(peerId),
    recordDisplayName: (peerId, name) => contacts.names.record(peerId, name),
    isOnNetworkMap: (peerId) =>
      network.getState().topology?.peers.some((peer) => peer.peerId === peerId) ?? false,
    notifyNewMessage: notifyMessage,
    playMessageSound,
    holdsQueue: () => sync.isTakingIn(),
  });
  contacts.names.setFallback((peerId) => messaging.store.newestSenderName(peerId));
  const groups = createGroups({
    messages: messaging.store,
    keyOf: (peerId) => keys.actions.getPeerX25519Key(peerId),
    isAcceptedContact: (peerId) => contacts.store.contactOf(peerId)?.status === 'accepted',
    holdsQueue: () => sync.isTakingIn(),
    notifyGroupInvitation: (inviter, groupId, groupName) =>
      notifyGroupInvitation(inviter, contacts.names.nameOf(inviter) ?? '', groupId, groupName),
  });
  const sync = new SyncFeature({
    messages: messaging.store,
    ownX25519Key: () => keys.peerKeys.getSnapshot().local ?? undefined,
    groups: {
      sharedGroupIds: (localPeerId, peerId) => groups.sharedGroupIds(localPeerId, peerId),
      isGroupMember: (groupId, peerId) =>
        groups.store.getGroup(groupId)?.members.includes(peerId) ?? false,
    },
  });
  // Queues held while history came in go out once it is all in.
  sync.onTakenIn(() => {
    messaging.flushQueues();
    groups.flushQueues();
  });
  const files = createFiles({ messages: messaging.store });
  const calls = createCalls({
    messages: messaging.store,
    isBot: (peerId) => messaging.actions.isBot(peerId),
  });
  // The channel-open sequence runs in this order; so do the start-up steps.
  const features: readonly NetworkFeature[] = [
    keys.feature, // key exchange
    sync, // replication start
    new KnownServersFeature(), // the known-server list
    groups.keysFeature, // group keys, not waited for (start-up: groups before messages)
    contacts.feature, // contact request or response
    messaging.feature, // presence, then the queued messages
    files.feature, // resumable transfers
    groups.feature, // group invitations, then the group messages no member confirmed
    calls.feature,
  ];
  const network = new NetworkService({
    prepare: prepareNotifications,
    ...options,
    contacts: contacts.store,
    alsoReach: groups.members,
    features,
  });
  const search = createSearchActions({
    getMessage: (id) => messaging.store.getMessage(id),
    isGroup: (id) => groups.store.hasGroup(id),
    localPeerId: () => network.getState().identity?.public_key ?? null,
  });
  return {
    contacts: contacts.store,
    contactRequests: contacts.requestQueue,
    displayNames: contacts.names,
    peerKeys: keys.peerKeys,
    keyTrust: keys.trust,
    actions: { ...contacts.actions, ...keys.actions, ...groups.actions },
    sync,
    files,
    messaging,
    groups: groups.store,
    search,
    calls: calls.controller,
    groupsIdle: () => groups.idle(),
    features,
    network,
    ready: new ReadyFlag(),
  };
}

// ---- the page's one session ----

let current: Session | null = null;

/** The debug hook's name on `window`. */
export const NETWORK_DEBUG_HOOK = '__kelvoranNetwork';

function onPageHide(): void {
  endSession();
}

/**
 * Builds and starts the page's session once an identity is unlocked (a second call while one
 * runs returns it). It ends when the page is hidden for good or on `endSession`.
 *
 * While it runs, `window.__kelvoranNetwork.snapshot()` answers the network's debug snapshot,
 * with the counters, the state of sync with the identity's other devices and the current
 * call (its state, local tracks, sender and transceiver counts, last offer size), and
 * `callStats(peerId)` resolves with the RTP counters of the peer's connections. It is read-only
 * and holds only public peer and device IDs, server URLs and figures, so it hands a script in
 * the page nothing that the page's own bridge would not; end-to-end tests read it.
 */
export function startSession(options: SessionOptions = {}): Session {
  if (current) return current;
  const session = buildSession(options);
  current = session;
  window.addEventListener('pagehide', onPageHide);
  Object.defineProperty(window, NETWORK_DEBUG_HOOK, {
    value: Object.freeze({
      snapshot: () => debugSnapshot(session),
      callStats: (peerId: string) => session.calls.stats(peerId),
    }),
    configurable: true,
    enumerable: false,
    writable: false,
  });
  session.network
    .start()
    .catch((error: unknown) => log.error('network start-up failed:', error))
    .finally(() => {
      session.ready.set();
      // Entries whose messages went before deletions took them along; not waited for.
      void session.search.pruneIndex();
    });
  return session;
}

function debugSnapshot(session: Session) {
  const { devices, ...sync } = session.sync.debug();
  return {
    ...session.network.debugSnapshot(),
    ownDevices: devices,
    metrics: Object.fromEntries(metrics.snapshot()),
    sync,
    calls: session.calls.debug(),
  };
}

export function endSession(): void {
  const session = current;
  if (!session) return;
  current = null;
  window.removeEventListener('pagehide', onPageHide);
  Reflect.deleteProperty(window, NETWORK_DEBUG_HOOK);
  session.network.stop();
}

/** The running session, or null before unlock and after teardown. */
export function currentSession(): Session | null {
  return current;
}
