// Contacts as a network feature: the contact store, the request queue and the name directory;
// the contact messages, the server's relayed requests, and the contact greeting of the
// channel-open sequence; and the actions the views call.
//
// Consent: a peer becomes an accepted contact only by this user's word (a request sent, a
// request accepted) or, with bot auto-approval on, as a bot. A peer's acceptance that this
// side never asked for is shown as that peer's request, unanswered.

import type { IdentityRotation } from '../lib/bridge';
import { readLocal } from '../lib/localStore';
import { createLogger } from '../lib/logger';
import { BOT_AUTO_APPROVE_KEY } from '../lib/storageKeys';
import type { Keys } from '../keys/keysFeature';
import { isHexKey } from '../network/fieldChecks';
import type { FeatureContext, NetworkFeature } from '../network/networkFeature';
import {
  contactRoutes,
  type ContactRequestPeerMessage,
  type ContactResponsePeerMessage,
} from './contactMessages';
import { migrateKnownPeers } from './contactMigration';
import { ContactRequestQueue } from './contactRequestQueue';
import { ContactStore } from './contactStore';
import { DisplayNameDirectory, isDisplayName } from './displayNameDirectory';
import { rotateIdentity } from './identityRotation';
import { normalisePeerId } from './peerId';

const log = createLogger('cr-sync');

/** Requests awaiting the user beyond this many are dropped: a peer cannot flood the sidebar. */
export const MAX_PENDING_REQUESTS = 500;

export interface ContactsActions {
  /** Asks the peer (a typed ID; it is normalised). Accepts a request the peer already made. */
  sendContactRequest(peerId: string): Promise<void>;
  respondToContactRequest(peerId: string, accepted: boolean): Promise<void>;
  removeContact(peerId: string): Promise<void>;
  /**
   * Rotates the identity, tells the connected peers, re-asks every contact under the new
   * identity and reloads the page. Rejects with the core's text (for instance "Wrong password").
   */
  rotateIdentity(
    currentPassword: string,
    newUsername: string,
    newPassword: string,
  ): Promise<IdentityRotation>;
  nameOf(peerId: string): string | undefined;
  labelOf(peerId: string): string;
}

export interface ContactsDeps {
  keys: Pick<Keys, 'actions' | 'knownKeyRows' | 'peerKeys'>;
  /** Whether the peer's last presence said it is a bot (the messaging feature knows). */
  isBot?: (peerId: string) => boolean;
  notifyContactRequest?: (peerId: string, name: string) => void;
  notifyContactAccepted?: (peerId: string, name: string) => void;
  botAutoApprove?: () => boolean;
  now?: () => number;
  reload?: () => void;
}

export interface Contacts {
  readonly store: ContactStore;
  readonly requestQueue: ContactRequestQueue;
  readonly names: DisplayNameDirectory;
  readonly feature: NetworkFeature;
  readonly actions: ContactsActions;
}

export function botAutoApproveOn(): boolean {
  return readLocal(BOT_AUTO_APPROVE_KEY) === 'true';
}

export function createContacts(deps: ContactsDeps): Contacts {
  const now = deps.now ?? Date.now;
  const isBot = deps.isBot ?? (() => false);
  const botAutoApprove = deps.botAutoApprove ?? botAutoApproveOn;
  const notifyRequest = deps.notifyContactRequest ?? (() => {});
  const notifyAccepted = deps.notifyContactAccepted ?? (() => {});
  const reload = deps.reload ?? (() => window.location.reload());

  const store = new ContactStore(now);
  const requestQueue = new ContactRequestQueue(now);
  const names = new DisplayNameDirectory();
  names.setPinnedKeyCheck((peerId) => deps.keys.peerKeys.keyOf(peerId) !== undefined);
  /** Peers sent a request since start, through the server or on a channel. */
  const requested = new Set<string>();
  /** Peers whose request this user declined: their requests are ignored until the next start. */
  const declined = new Set<string>();
  let context: FeatureContext | null = null;

  const localName = (ctx: FeatureContext | null) => ctx?.identity?.display_name ?? '';
  const isOpen = (ctx: FeatureContext, peerId: string) =>
    ctx.connMgr.get(peerId)?.isOpen() === true;
  const sendAcceptance = (ctx: FeatureContext, peerId: string) =>
    ctx.sendToPeer(peerId, {
      type: 'contact-response',
      accepted: true,
      displayName: localName(ctx),
    });

  function ignoredAsDeclined(peerId: string): boolean {
    if (!declined.has(peerId)) return false;
    log.debug(`ignoring contact request from ${peerId.slice(0, 8)}... (declined this run)`);
    return true;
  }

  /** Shows a peer's request to the user, unless too many are waiting already. */
  function addIncomingRequest(peerId: string, name: string): void {
    if (store.pendingIncoming().length >= MAX_PENDING_REQUESTS) {
      log.warn(`too many pending contact requests, dropped the one from ${peerId.slice(0, 8)}...`);
      return;
    }
    void store.add(peerId, name, 'peer', 'pending', 'incoming');
    notifyRequest(peerId, name || names.labelOf(peerId));
  }

  /** Both sides asked: the peer's request is the answer to this side's. */
  function acceptMutualRequest(ctx: FeatureContext, peerId: string, name: string): void {
    requestQueue.remove(peerId);
    void store.setStatus(peerId, 'accepted', 'peer');
    if (name !== '') void store.setDisplayName(peerId, name, 'peer');
    if (isOpen(ctx, peerId)) sendAcceptance(ctx, peerId);
    else ctx.discoveryClient?.connectToPeer(peerId);
    log.info(`auto-accepted simultaneous contact request from ${peerId.slice(0, 8)}...`);
    notifyAccepted(peerId, name || names.labelOf(peerId));
  }

  function onServerContactRequest(rawFrom: string, displayName: string, ctx: FeatureContext): void {
    if (!isHexKey(rawFrom)) return;
    const from = rawFrom.toLowerCase();
    if (from === ctx.localPeerId || ignoredAsDeclined(from)) return;
    const peer8 = from.slice(0, 8);
    const name = isDisplayName(displayName) ? displayName : '';
    const record = store.contactOf(from);
    if (record?.status === 'pending' && record.direction === 'outgoing') {
      acceptMutualRequest(ctx, from, name);
      return;
    }
    if (record) {
      log.debug(`ignoring duplicate contact request from ${peer8}... (already ${record.status})`);
      if (record.status === 'accepted') ctx.discoveryClient?.connectToPeer(from);
      return;
    }
    log.info(`received contact request via server from ${peer8}... (${name})`);
    addIncomingRequest(from, name);
  }

  function onRequest(ctx: FeatureContext, from: string, message: ContactRequestPeerMessage): void {
    const peer8 = from.slice(0, 8);
    names.record(from, message.displayName);
    if (ignoredAsDeclined(from)) return;
    const record = store.contactOf(from);
    if (record?.status === 'accepted') {
      if (isOpen(ctx, from)) sendAcceptance(ctx, from);
    } else if (record?.direction === 'outgoing') {
      acceptMutualRequest(ctx, from, message.displayName);
    } else if (record) {
      // Already waiting for the user.
    } else if (isBot(from) && botAutoApprove()) {
      void store.add(from, message.displayName, 'peer', 'accepted', 'incoming');
      log.info(`auto-approved bot contact request from ${peer8}...`);
      if (isOpen(ctx, from)) sendAcceptance(ctx, from);
      notifyAccepted(from, message.displayName);
    } else {
      log.info(`received contact request from ${peer8}...`);
      addIncomingRequest(from, message.displayName);
    }
  }

  function onResponse(_ctx: FeatureContext, from: string, message: ContactResponsePeerMessage) {
    const peer8 = from.slice(0, 8);
    names.record(from, message.displayName);
    if (typeof message.accepted !== 'boolean') return;
    requestQueue.remove(from);
    if (!message.accepted) {
      void store.delete(from, 'peer');
      log.info(`contact request declined by ${peer8}...`);
      return;
    }
    const record = store.contactOf(from);
    if (record?.status === 'accepted') {
      if (record.displayName !== message.displayName) {
        void store.setDisplayName(from, message.displayName, 'peer');
      }
    } else if (record?.direction === 'outgoing') {
      void store.setStatus(from, 'accepted', 'peer');
      void store.setDisplayName(from, message.displayName, 'peer');
      log.info(`contact request accepted by ${peer8}...`);
      notifyAccepted(from, message.displayName);
    } else if (!record && !ignoredAsDeclined(from)) {
      // An acceptance of a request this side never made: the peer asks, the user decides.
      log.info(`received contact request from ${peer8}...`);
      addIncomingRequest(from, message.displayName);
    }
  }

  function onRemove(_ctx: FeatureContext, from: string): void {
    requestQueue.remove(from);
    void store.delete(from, 'peer');
  }

  /**
   * The contact step of the channel-open sequence: a request that survived a restart, or an
   * acceptance given while the peer was away.
   */
  function greet(peerId: string, ctx: FeatureContext): void {
    const record = store.contactOf(peerId);
    if (!record) return;
    if (record.status === 'pending' && record.direction === 'outgoing') {
      if (!ctx.identity || requested.has(peerId)) return;
      requested.add(peerId);
      ctx.sendToPeer(peerId, { type: 'contact-request', displayName: localName(ctx) });
    } else if (record.status === 'accepted' && record.direction === 'incoming') {
      sendAcceptance(ctx, peerId);
    }
  }

  async function start(ctx: FeatureContext): Promise<void> {
    context = ctx;
    requestQueue.setResend((peerId, displayName) =>
      ctx.discoveryClient?.sendContactRequest(peerId, displayName),
    );
    names.prime(deps.keys.knownKeyRows());
    await store.load();
    await migrateKnownPeers(store, now);
  }

  async function respondToContactRequest(peerId: string, accepted: boolean): Promise<void> {
    const ctx = context;
    if (!ctx?.identity) return;
    const record = store.contactOf(peerId);
    if (!record) return;
    let write: Promise<void>;
    if (accepted) {
      write = store.setStatus(peerId, 'accepted', 'local');
    } else {
      declined.add(peerId);
      requestQueue.remove(peerId);
      write = store.delete(peerId, 'local');
    }
    if (isOpen(ctx, peerId)) {
      ctx.sendToPeer(peerId, { type: 'contact-response', accepted, displayName: localName(ctx) });
    } else if (accepted) {
      // The acceptance goes with the greeting once the channel opens.
      ctx.discoveryClient?.connectToPeer(peerId);
    }
    await write;
  }

  async function sendContactRequest(typed: string): Promise<void> {
    const ctx = context;
    const peerId = normalisePeerId(typed);
    if (peerId === null || !ctx?.identity) return;
    const record = store.contactOf(peerId);
    if (peerId === ctx.localPeerId) {
      // One's own other devices need no consent.
      if (record?.status !== 'accepted') {
        await store.add(peerId, localName(ctx), 'local', 'accepted', 'outgoing');
      }
      return;
    }
    if (record?.status === 'accepted') return;
    if (record?.direction === 'outgoing') return;
    if (record) return respondToContactRequest(peerId, true);
    declined.delete(peerId);
    const write = store.add(peerId, '', 'local', 'pending', 'outgoing');
    requested.add(peerId);
    requestQueue.add(peerId, localName(ctx));
    const discovery = ctx.discoveryClient;
    if (discovery) {
      discovery.sendContactRequest(peerId, localName(ctx));
      discovery.connectToPeer(peerId);
      log.info(
        `sent contact request via server to ${peerId.slice(0, 8)}... (starting infinite retry)`,
      );
    } else {
      log.warn('cannot send contact request: discovery client not connected');
    }
    await write;
  }

  async function removeContact(peerId: string): Promise<void> {
    const ctx = context;
    requestQueue.remove(peerId);
    const write = store.delete(peerId, 'local');
    if (ctx && isOpen(ctx, peerId)) ctx.sendToPeer(peerId, { type: 'contact-remove' });
    await write;
  }

  const feature: NetworkFeature = {
    name: 'contacts',
    handlers: contactRoutes({ request: onRequest, response: onResponse, remove: onRemove }),
    start,
    onChannelOpen: greet,
    onServerContactRequest,
    stop: () => requestQueue.cleanup(),
  };

  const actions: ContactsActions = {
    sendContactRequest,
    respondToContactRequest,
    removeContact,
    rotateIdentity: (currentPassword, newUsername, newPassword) =>
      rotateIdentity(
        { store, broadcastKeyRotation: deps.keys.actions.broadcastKeyRotation, reload },
        { currentPassword, newUsername, newPassword },
      ),
    nameOf: (peerId) => names.nameOf(peerId),
    labelOf: (peerId) => names.labelOf(peerId),
  };

  return { store, requestQueue, names, feature, actions };
}
