// Direct messages as a network feature, with the stores and actions the views use. Start-up
// loads the conversation store and starts presence; a channel opening hears this side's
// presence, then the messages the peer has not confirmed; a channel closing ends the peer's
// typing and presence and shows those messages queued again.

import type { FeatureContext, NetworkFeature } from '../network/networkFeature';
import type { PeerMessageRoute, PeerMessageRoutes } from '../network/peerMessageRoute';
import { MessageStore, type MessageStoreOptions } from './messageStore';
import { flushQueue, messagingActions, type MessagingActions } from './messagingActions';
import { messagingHandlers } from './messagingHandlers';
import { MESSAGING_ROUTES } from './messagingMessages';
import type { MessagingDeps, MessagingParts } from './messagingParts';
import { LocalPresence, RemotePresence, type LocalStatus } from './presence';
import { TypingTracker } from './typingTracker';

export interface Messaging {
  readonly store: MessageStore;
  /** Sends the queued messages to every peer whose session is open (after a hold ends). */
  flushQueues(): void;
  readonly typing: TypingTracker;
  readonly presence: RemotePresence;
  readonly feature: NetworkFeature;
  readonly actions: MessagingActions;
}

type Handler = NonNullable<PeerMessageRoute<FeatureContext, unknown>['handle']>;

function withHandlers(handlers: Record<string, Handler>): PeerMessageRoutes<FeatureContext> {
  const routes: Record<string, PeerMessageRoute<FeatureContext, unknown>> = {};
  for (const [type, route] of Object.entries(MESSAGING_ROUTES)) {
    routes[type] = { ...route, handle: handlers[type] };
  }
  return routes;
}

function broadcastPresence(parts: MessagingParts, status: LocalStatus): void {
  const context = parts.context;
  if (!context) return;
  for (const peerId of context.connMgr.getConnectedPeerIds()) {
    context.sendToPeer(peerId, { type: 'presence', status });
  }
}

export function createMessaging(
  deps: MessagingDeps,
  storeOptions: MessageStoreOptions = {},
): Messaging {
  const store = new MessageStore({ isGroup: deps.isGroup, ...storeOptions });
  const parts: MessagingParts = {
    store,
    typing: new TypingTracker(),
    remotePresence: new RemotePresence(),
    localPresence: new LocalPresence((status) => broadcastPresence(parts, status)),
    disappearingTimers: new Map(),
    deps,
    context: null,
  };
  const h = messagingHandlers(parts);
  const handlers = withHandlers({
    chat: h.chat as Handler,
    'message-delivered': h.receipt as Handler,
    'message-read': h.receipt as Handler,
    typing: h.typing as Handler,
    presence: h.presence as Handler,
    'message-reaction': h.reaction as Handler,
    'message-edit': h.edit as Handler,
    'message-deleted': h.deleted as Handler,
    'set-disappearing-timer': h.disappearingTimer as Handler,
  });

  const feature: NetworkFeature = {
    name: 'messaging',
    handlers,
    async start(context) {
      parts.context = context;
      parts.localPresence.start();
      await store.loadMessages();
    },
    // Each device of the peer hears this side's presence; the queue goes once per peer, to
    // every device open by then.
    onSessionOpen(session, context) {
      context.sendToSession(session, { type: 'presence', status: parts.localPresence.current });
    },
    onChannelOpen(peerId) {
      flushQueue(parts, peerId);
    },
    onSessionClose({ peerId, deviceId }) {
      parts.remotePresence.forget(peerId, deviceId);
    },
    onChannelClose(peerId, context) {
      parts.typing.clearPeer(peerId);
      parts.remotePresence.forget(peerId);
      const local = context.localPeerId;
      if (local !== null && peerId !== local) parts.store.requeueUnconfirmed(local, peerId);
    },
    stop() {
      parts.localPresence.stop();
      parts.typing.destroy();
      store.stopExpirySweep();
    },
  };

  return {
    store,
    flushQueues() {
      for (const peerId of parts.context?.connMgr.getConnectedPeerIds() ?? []) {
        flushQueue(parts, peerId);
      }
    },
    typing: parts.typing,
    presence: parts.remotePresence,
    feature,
    actions: messagingActions(parts),
  };
}
