// The network side's own feature: the "known-servers" peer message. Every opened channel gets
// this side's known-server list; a peer's list is learned.

import { isStringList } from './fieldChecks';
import { learnServers, MAX_PEER_SERVER_URLS, readKnownServers } from './knownServers';
import { peerRoute, type FeatureContext, type NetworkFeature } from './networkFeature';
import { accept, silently, type PeerMessageRoutes } from './peerMessageRoute';

export type KnownServersPeerMessage = { type: 'known-servers'; urls: string[] };

export class KnownServersFeature implements NetworkFeature {
  readonly name = 'known-servers';
  /** The last list each peer sent, for diagnostics. */
  private readonly received = new Map<string, string[]>();

  readonly handlers: PeerMessageRoutes<FeatureContext> = {
    'known-servers': peerRoute({
      check: (f) =>
        isStringList(f.urls, MAX_PEER_SERVER_URLS)
          ? accept<KnownServersPeerMessage>({ type: 'known-servers', urls: f.urls })
          : silently(),
      handle: (_context, from, { urls }) => {
        this.received.set(from, urls);
        learnServers(urls);
      },
    }),
  };

  onChannelOpen(peerId: string, context: FeatureContext): void {
    const servers = readKnownServers();
    if (servers.length > 0) context.sendToPeer(peerId, { type: 'known-servers', urls: servers });
  }

  /** A copy of the last list each peer sent. */
  receivedLists(): Record<string, string[]> {
    return Object.fromEntries([...this.received].map(([peerId, urls]) => [peerId, [...urls]]));
  }
}
