// History catch-up as a network feature: reads the local site ID at start-up and owns the
// sync messages. Second in the channel-open sequence, right after the key exchange.
//
// The change feed is served and applied only between proven devices of one identity
// (`OwnDeviceSync`): another peer's feed request is answered with the per-conversation
// request (whose answers are checked entry by entry), and another peer's feed is refused.
// Between identities a channel opening starts the per-conversation exchange directly, which
// is where such a request would end.

import { invoke } from '../lib/bridge';
import { createLogger } from '../lib/logger';
import { incrementMetric } from '../lib/metrics';
import type { MessageStore } from '../messaging/messageStore';
import type { FeatureContext, NetworkFeature } from '../network/networkFeature';
import type { PeerMessageRoute, PeerMessageRoutes } from '../network/peerMessageRoute';
import type { SessionAddress } from '../network/sessionAddress';
import { ConversationExchange, NO_SHARED_GROUPS, type SharedGroups } from './conversationExchange';
import { OwnDeviceSync, type OwnDeviceSyncDebug } from './ownDeviceSync';
import {
  SYNC_ROUTES,
  type CrSyncRequestPeerMessage,
  type CrSyncResponsePeerMessage,
  type DeviceProofPeerMessage,
  type SyncRequestPeerMessage,
  type SyncResponsePeerMessage,
} from './syncMessages';
import type { SyncStatus } from './syncStatus';

const log = createLogger('cr-sync');
const netLog = createLogger('webrtc');

export interface SyncDeps {
  readonly messages: MessageStore;
  /** The identity's own X25519 public key (hex), once read. */
  readonly ownX25519Key?: () => string | undefined;
  readonly groups?: SharedGroups;
}

type Handler = NonNullable<PeerMessageRoute<FeatureContext, unknown>['handle']>;

export class SyncFeature implements NetworkFeature {
  readonly name = 'sync';
  readonly handlers: PeerMessageRoutes<FeatureContext>;
  private siteId: string | null = null;
  private readonly exchange: ConversationExchange;
  private readonly ownDevices: OwnDeviceSync;
  private unsubscribe: (() => void) | null = null;

  constructor(private readonly deps: SyncDeps) {
    this.exchange = new ConversationExchange(deps.messages, deps.groups ?? NO_SHARED_GROUPS);
    this.ownDevices = new OwnDeviceSync({
      messages: deps.messages,
      ownX25519Key: () => deps.ownX25519Key?.(),
      localSiteId: () => this.siteId,
    });
    const own = this.ownDevices;
    const handle: Record<string, Handler> = {
      'sync-request': (context, from, message, origin) => {
        if (from !== context.localPeerId) {
          return this.exchange.answer(context, origin, message as SyncRequestPeerMessage);
        }
      },
      'sync-response': (context, from, message) => {
        if (from !== context.localPeerId) {
          this.exchange.take(context, from, message as SyncResponsePeerMessage);
        }
      },
      'cr-sync-request': (context, from, message, origin) => {
        if (from === context.localPeerId) {
          return own.onRequest(context, origin, message as CrSyncRequestPeerMessage);
        }
        this.exchange.sendRequest(context, origin);
      },
      'cr-sync-response': (context, from, message, origin) => {
        if (from === context.localPeerId) {
          return own.onResponse(context, origin, message as CrSyncResponsePeerMessage);
        }
        netLog.warn(`rejected cr-sync-response from ${from.slice(0, 8)}... — not this identity`);
        incrementMetric('webrtc.rejected');
      },
      'cr-sync-push': (context, from, _message, origin) => {
        if (from === context.localPeerId) return own.onPush(context, origin);
      },
      'device-proof': (context, _from, message, origin) =>
        own.onProof(context, origin, message as DeviceProofPeerMessage),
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

  /** What the sidebar tells of sync with the other devices. */
  get status(): SyncStatus {
    return this.ownDevices.status;
  }

  async start(context: FeatureContext): Promise<void> {
    try {
      this.siteId = await invoke('db_get_site_id');
      log.info('local site ID:', this.siteId.slice(0, 8));
    } catch {
      log.warn('failed to generate site ID');
    }
    this.ownDevices.start(context);
    this.unsubscribe = this.deps.messages.onRowsWritten(() => this.ownDevices.scheduleSyncPush());
  }

  stop(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.ownDevices.stop();
  }

  onOwnDeviceOpen(session: SessionAddress, context: FeatureContext): Promise<void> {
    return this.ownDevices.opened(session, context);
  }

  onOwnDeviceClose(session: SessionAddress): void {
    this.ownDevices.closed(session);
  }

  /** Whether history is coming in from another device of the identity now. */
  isTakingIn(): boolean {
    return this.ownDevices.isTakingIn();
  }

  /** Told each time history stops coming in from the other devices. */
  onTakenIn(listener: () => void): () => void {
    return this.ownDevices.onTakenIn(listener);
  }

  debug(): OwnDeviceSyncDebug {
    return this.ownDevices.debug();
  }

  /** Each device of a peer is asked on its own: each may hold what the others lack. */
  onSessionOpen(session: SessionAddress, context: FeatureContext): void {
    if (session.peerId !== context.localPeerId) this.exchange.sendRequest(context, session);
  }
}
