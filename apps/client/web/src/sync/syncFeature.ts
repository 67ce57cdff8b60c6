// History catch-up as a network feature: reads the local site ID at start-up and owns the
// sync messages. Second in the channel-open sequence, right after the key exchange.
//
// The change feed is served and applied only between devices of one identity: another peer's
// feed request is answered with the per-conversation request (whose answers are checked entry
// by entry), and another peer's feed is refused. Between identities a channel opening starts
// the per-conversation exchange directly, which is where such a request would end.

import { invoke } from '../lib/bridge';
import { createLogger } from '../lib/logger';
import { incrementMetric } from '../lib/metrics';
import type { MessageStore } from '../messaging/messageStore';
import type { FeatureContext, NetworkFeature } from '../network/networkFeature';
import type { PeerMessageRoute, PeerMessageRoutes } from '../network/peerMessageRoute';
import type { SessionAddress } from '../network/sessionAddress';
import { ConversationExchange, NO_SHARED_GROUPS, type SharedGroups } from './conversationExchange';
import {
  SYNC_ROUTES,
  type SyncRequestPeerMessage,
  type SyncResponsePeerMessage,
} from './syncMessages';

const log = createLogger('cr-sync');
const netLog = createLogger('webrtc');

export interface SyncDeps {
  readonly messages: MessageStore;
  readonly groups?: SharedGroups;
}

type Handler = NonNullable<PeerMessageRoute<FeatureContext, unknown>['handle']>;

export class SyncFeature implements NetworkFeature {
  readonly name = 'sync';
  readonly handlers: PeerMessageRoutes<FeatureContext>;
  private siteId: string | null = null;
  private readonly exchange: ConversationExchange;

  constructor(deps: SyncDeps) {
    this.exchange = new ConversationExchange(deps.messages, deps.groups ?? NO_SHARED_GROUPS);
    const handle: Record<string, Handler> = {
      'sync-request': (context, _from, message, origin) =>
        this.exchange.answer(context, origin, message as SyncRequestPeerMessage),
      'sync-response': (context, from, message) =>
        this.exchange.take(context, from, message as SyncResponsePeerMessage),
      'cr-sync-request': (context, from, _message, origin) => {
        if (from !== context.localPeerId) this.exchange.sendRequest(context, origin);
      },
      'cr-sync-response': (context, from) => {
        if (from === context.localPeerId) return;
        netLog.warn(`rejected cr-sync-response from ${from.slice(0, 8)}... — not this identity`);
        incrementMetric('webrtc.rejected');
      },
    };
    const routes: Record<string, PeerMessageRoute<FeatureContext, unknown>> = {};
    for (const [type, route] of Object.entries(SYNC_ROUTES)) {
      routes[type] = { ...route, handle: handle[type] };
    }
    this.handlers = routes;
  }

  /** This database's replication site ID, once read. */
  get localSiteId(): string | null {
    return this.siteId;
  }

  async start(): Promise<void> {
    try {
      this.siteId = await invoke('db_get_site_id');
      log.info('local site ID:', this.siteId.slice(0, 8));
    } catch {
      log.warn('failed to generate site ID');
    }
  }

  /** Each device of a peer is asked on its own: each may hold what the others lack. */
  onSessionOpen(session: SessionAddress, context: FeatureContext): void {
    if (session.peerId !== context.localPeerId) this.exchange.sendRequest(context, session);
  }
}
