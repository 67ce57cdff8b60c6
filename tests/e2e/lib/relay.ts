// Makes a page's peer connections use relayed candidates only, as peers behind NATs that
// allow nothing else do, and reads which candidates their connections settled on.
import type { Page } from 'playwright-core';

declare global {
  interface Window {
    __relayedPeerConnections?: RTCPeerConnection[];
  }
}

/** From the next navigation on, every RTCPeerConnection of the page's context gathers relay candidates only. */
export async function forceRelay(page: Page): Promise<void> {
  // Given as text: a function would be sent as its compiled source, which may name helpers
  // the page does not have.
  await page.context().addInitScript(`{
    const Native = window.RTCPeerConnection;
    const made = [];
    window.__relayedPeerConnections = made;
    window.RTCPeerConnection = class RelayOnly extends Native {
      constructor(configuration) {
        super({ ...configuration, iceTransportPolicy: 'relay' });
        made.push(this);
      }
    };
  }`);
}

/** The local and remote candidate types of each connected peer connection's selected pair. */
export function selectedCandidateTypes(page: Page): Promise<{ local: string; remote: string }[]> {
  return page.evaluate(async () => {
    const pairs: { local: string; remote: string }[] = [];
    for (const connection of window.__relayedPeerConnections ?? []) {
      if (connection.connectionState !== 'connected') continue;
      const stats = await connection.getStats();
      const byId = new Map<string, Record<string, unknown>>();
      stats.forEach((entry: Record<string, unknown>) => byId.set(entry.id as string, entry));
      for (const entry of byId.values()) {
        if (entry.type !== 'transport' || typeof entry.selectedCandidatePairId !== 'string')
          continue;
        const pair = byId.get(entry.selectedCandidatePairId);
        const local = byId.get(pair?.localCandidateId as string);
        const remote = byId.get(pair?.remoteCandidateId as string);
        pairs.push({
          local: String(local?.candidateType),
          remote: String(remote?.candidateType),
        });
      }
    }
    return pairs;
  });
}
