// What a page's network side tells about itself: `window.__kelvoranNetwork.snapshot()`, present
// while the page's NetworkService runs.
import type { Page } from 'playwright-core';

export interface NetworkSnapshot {
  localPeerId: string | null;
  connected: boolean;
  connectedServerUrl: string;
  openPeerIds: string[];
  reconnectingPeerIds: string[];
  knownServersReceived: Record<string, string[]>;
  /** This identity's other devices with an open session, and whether each proved itself. */
  ownDevices?: { deviceId: string; proven: boolean }[];
  /** Every counter of the page, by name ("webrtc.rejected"...). */
  metrics?: Record<string, number>;
  sync?: SyncSnapshot;
  /** The current call, as the calls feature shows it (null state: no call). */
  calls?: { state: string | null };
}

/** The change-feed exchange with own devices, as the page counts it. */
export interface SyncSnapshot {
  /** The feed version each own device was fetched through, keyed "{peerId}:{deviceId}". */
  progress: Record<string, number>;
  /** Parts of change-feed answers received since the page started. */
  partsReceived: number;
  /** The longest part received, in characters of wire text. */
  largestPartChars: number;
  /** Change-feed requests sent since the page started. */
  requestsSent: number;
}

declare global {
  interface Window {
    __kelvoranNetwork?: { snapshot(): NetworkSnapshot };
  }
}

export function readSnapshot(page: Page): Promise<NetworkSnapshot | null> {
  return page.evaluate(() => window.__kelvoranNetwork?.snapshot() ?? null);
}

/**
 * Waits until the page has a data channel open with `peerId` and has received that peer's
 * "known-servers" message naming `serverUrl`; answers the snapshot then.
 */
export async function waitForPeer(
  page: Page,
  peerId: string,
  serverUrl: string,
  timeoutMs: number,
): Promise<NetworkSnapshot> {
  const handle = await page.waitForFunction(
    ({ peerId, serverUrl }) => {
      const snapshot = window.__kelvoranNetwork?.snapshot();
      const servers = snapshot?.knownServersReceived[peerId] ?? [];
      return snapshot?.openPeerIds.includes(peerId) && servers.includes(serverUrl)
        ? snapshot
        : null;
    },
    { peerId, serverUrl },
    { timeout: timeoutMs, polling: 250 },
  );
  return (await handle.jsonValue()) as NetworkSnapshot;
}
