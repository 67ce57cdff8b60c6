// Groups as network features, with their store and actions. Groups take two places in the
// channel-open sequence: their keys are re-sent early and not waited for; the invitations, and
// the own group messages no member confirmed, go last. So the folder offers two features, one
// per place. The first also loads the groups at start-up, before the messages are read.

import { invoke } from '../lib/bridge';
import { KeyedChain } from '../lib/keyedChain';
import { createLogger } from '../lib/logger';
import { incrementMetric } from '../lib/metrics';
import type { GroupConversations } from '../messaging/messagingParts';
import type { SessionAddress } from '../network/sessionAddress';
import type { FeatureContext, NetworkFeature, PeerDirectory } from '../network/networkFeature';
import type { PeerMessageRoute, PeerMessageRoutes, Step } from '../network/peerMessageRoute';
import { ArrivalQueue } from './arrivalQueue';
import { groupsActions, type GroupsActions } from './groupActions';
import { openGroupBody } from './groupBodies';
import { groupHandlers } from './groupHandlers';
import { buildInvite } from './groupInvite';
import { GROUP_ROUTES } from './groupMessages';
import { isOpen, type GroupParts, type GroupsDeps } from './groupParts';
import { isMember, wireGroup, type Group } from './groupRecord';
import { GroupStore } from './groupStore';
import { InviteBook } from './inviteBook';

const log = createLogger('crypto');
const netLog = createLogger('webrtc');
const syncLog = createLogger('cr-sync');

export type { GroupsDeps } from './groupParts';

export interface Groups {
  readonly store: GroupStore;
  /** Step 5 of the channel-open sequence: the keys, not waited for. Loads the groups. */
  readonly keysFeature: NetworkFeature;
  /** Step 10: invitations, then the own group messages no member confirmed. */
  readonly feature: NetworkFeature;
  readonly actions: GroupsActions;
  /** What messaging asks of group conversations. */
  readonly conversations: GroupConversations;
  /** The members of every held group, for the connect sweep. */
  readonly members: PeerDirectory;
  /** The held groups whose member list names both this side and the peer. */
  sharedGroupIds(localPeerId: string, peerId: string): string[];
  /** Settles once the group messages received so far have been handled. */
  idle(): Promise<void>;
  /** Sends the own group messages no member confirmed to every member whose session is open. */
  flushQueues(): void;
}

type Handler = NonNullable<PeerMessageRoute<FeatureContext, unknown>['handle']>;

export function createGroups(deps: GroupsDeps): Groups {
  const core = deps.core ?? invoke;
  const now = deps.now ?? Date.now;
  const store = new GroupStore(core);
  const parts: GroupParts = {
    store,
    deps,
    core,
    now,
    groupChain: new KeyedChain(),
    arrivals: new ArrivalQueue(),
    context: null,
    openGroupId: null,
  };
  const handlers = groupHandlers(parts, new InviteBook(now));
  const actions = groupsActions(parts);
  // Non-members the creator has told of their removal this run, as "group:peer".
  const told = new Set<string>();

  const shared = (localPeerId: string, peerId: string): Group[] =>
    store.listGroups().filter((g) => isMember(g, localPeerId) && isMember(g, peerId));

  /** Handles in arrival order; a peer with too many waiting loses the newest. */
  const inOrder =
    (handle: (context: FeatureContext, from: string, message: never) => Promise<void>): Handler =>
    (context, from, message) => {
      const queued = parts.arrivals.enqueue(from, () => handle(context, from, message as never));
      if (!queued) {
        netLog.warn(`dropped group message from ${from.slice(0, 8)}... — too many pending`);
        incrementMetric('webrtc.rate_limited');
      }
    };
  const routeHandlers: Record<string, Handler> = {
    'group-invite': inOrder(handlers.invite),
    'group-member-removed': inOrder(handlers.memberRemoved),
    'group-leave': inOrder(handlers.leave),
  };
  const routes: Record<string, PeerMessageRoute<FeatureContext, unknown>> = {};
  for (const [type, route] of Object.entries(GROUP_ROUTES)) {
    routes[type] = { ...route, handle: routeHandlers[type] };
  }

  /** Every device of a member holds the group key for itself: each session gets it. */
  async function resendKeys(session: SessionAddress, context: FeatureContext): Promise<void> {
    const { peerId } = session;
    const local = context.localPeerId;
    if (local === null || !isOpen(parts, peerId)) return;
    const peer8 = peerId.slice(0, 8);
    for (const { id } of shared(local, peerId)) {
      await parts.groupChain.run(id, async () => {
        const group = store.getGroup(id);
        if (!group) return;
        try {
          const invite = await buildInvite(core, group, store.getGroupKey(id), peerId, deps.keyOf);
          if (!context.sendToSession(session, invite)) throw new Error('channel did not take it');
          log.info(`re-sent group key for ${id.slice(0, 8)}... to ${peer8}...`);
        } catch (error) {
          log.error(`failed to re-send group key for ${id.slice(0, 8)}... to ${peer8}...`, error);
        }
      });
    }
  }

  /** Each device of a member learns the held record (members, name) for itself. */
  function sendRecords(session: SessionAddress, context: FeatureContext): Step {
    const local = context.localPeerId;
    if (local === null) return;
    for (const group of shared(local, session.peerId)) {
      context.sendToSession(session, { type: 'group-invite', group: wireGroup(group) });
    }
  }

  /** Own group messages no member received go out once per member, to all its devices. */
  function flushQueued(peerId: string, context: FeatureContext): Step {
    const local = context.localPeerId;
    if (local === null || deps.holdsQueue?.()) return;
    const messages = deps.messages;
    for (const group of shared(local, peerId)) {
      let sent = 0;
      for (const message of messages.undeliveredGroupMessages(local, group.id)) {
        if (!context.sendToPeer(peerId, { type: 'chat', message })) break;
        messages.markSent(message.id);
        sent += 1;
      }
      if (sent > 0) syncLog.info(`flushed ${sent} queued messages to ${peerId.slice(0, 8)}...`);
      // What was read on screen while this sender's channel was closed (its messages came
      // from another member) is reported now.
      if (group.id === parts.openGroupId) actions.sendGroupReadReceipts(group.id);
    }
  }

  const keysFeature: NetworkFeature = {
    name: 'group-keys',
    handlers: {},
    async start(context) {
      parts.context = context;
      await store.loadGroups();
    },
    onSessionOpen: (session, context) => {
      void (async () => resendKeys(session, context))().catch((error: unknown) =>
        log.error('failed to redistribute group keys:', error),
      );
    },
  };

  const feature: NetworkFeature = {
    name: 'groups',
    handlers: routes as PeerMessageRoutes<FeatureContext>,
    onSessionOpen: sendRecords,
    onChannelOpen: flushQueued,
  };

  const conversations: GroupConversations = {
    isGroup: (id) => store.hasGroup(id),
    admits(groupId, peerId) {
      const group = store.getGroup(groupId);
      if (!group) return false;
      if (isMember(group, peerId)) return true;
      netLog.warn(
        `rejected group message from ${peerId.slice(0, 8)}... — not a member of ${groupId.slice(0, 8)}...`,
      );
      incrementMetric('webrtc.rejected');
      const context = parts.context;
      const key = `${groupId}:${peerId}`;
      if (context && group.creatorPeerId === context.localPeerId && !told.has(key)) {
        told.add(key);
        context.sendToPeer(peerId, {
          type: 'group-member-removed',
          groupId,
          removedPeerId: peerId,
        });
      }
      return false;
    },
    openBody: (groupId, body) => openGroupBody(parts, groupId, body),
  };

  return {
    store,
    keysFeature,
    feature,
    actions,
    conversations,
    members: {
      peerIds: () => new Set(store.listGroups().flatMap((g) => g.members)),
    },
    sharedGroupIds: (localPeerId, peerId) => shared(localPeerId, peerId).map((g) => g.id),
    idle: () => parts.arrivals.idle(),
    flushQueues() {
      const context = parts.context;
      if (!context) return;
      for (const peerId of context.connMgr.getConnectedPeerIds()) flushQueued(peerId, context);
    },
  };
}
