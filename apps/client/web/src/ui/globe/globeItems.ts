// What the globe draws, built from the network map. Everything here comes from servers we do
// not control: positions are checked, labels escaped (the renderer's tooltips take HTML) and
// the number of arcs bounded.

import type { GeoLocation, NetworkTopology } from '../../network/discoveryFrames';
import { isValidPosition } from '../../network/location';

/** Every pair of servers gets an arc while at most this many have positions. */
export const ALL_PAIRS_MAX_SERVERS = 32;
/** Beyond that, arcs run from the connected server only, at most this many. */
export const MAX_FEDERATION_ARCS = 500;

export interface ServerMarker {
  readonly kind: 'server';
  readonly url: string;
  readonly lat: number;
  readonly lng: number;
  /** Escaped HTML text. */
  readonly label: string;
}

export interface OwnMarker {
  readonly kind: 'own';
  readonly peerId: string;
  readonly lat: number;
  readonly lng: number;
  /** Escaped HTML text. */
  readonly label: string;
}

export type GlobeMarker = ServerMarker | OwnMarker;

export interface GlobeArc {
  readonly kind: 'link' | 'federation';
  readonly startLat: number;
  readonly startLng: number;
  readonly endLat: number;
  readonly endLng: number;
}

export interface GlobeItems {
  readonly markers: readonly GlobeMarker[];
  readonly arcs: readonly GlobeArc[];
  /** Where the camera flies: the own position, else its server, else the first server. */
  readonly target: GeoLocation | null;
}

const HTML_ESCAPES: Readonly<Record<string, string>> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
};

/** The text as HTML that shows it literally. */
export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => HTML_ESCAPES[c] ?? c);
}

const withoutScheme = (url: string) => url.replace(/^wss?:\/\//, '');

export function serverLabel(url: string, peerCount: number): string {
  return escapeHtml(`${withoutScheme(url)} (${peerCount} peers)`);
}

export function ownLabel(displayName: string, fingerprint: string): string {
  return escapeHtml(`${displayName} (${fingerprint})`);
}

/** A map position, or null when it is missing, not finite or out of range. */
function position(geo: GeoLocation | null | undefined): GeoLocation | null {
  if (!geo || !isValidPosition(geo.lat, geo.lng)) return null;
  return { lat: geo.lat, lng: geo.lng };
}

/**
 * The own dot's shift (within ±0.25° each way) derived from the peer ID, so that it does not
 * sit exactly on its server.
 */
export function ownOffset(peerId: string): { dLat: number; dLng: number } {
  let h = 0;
  for (let i = 0; i < peerId.length; i += 1) h = (Math.imul(31, h) + peerId.charCodeAt(i)) | 0;
  return {
    dLat: ((h & 255) / 255 - 0.5) * 0.5,
    dLng: (((h >> 8) & 255) / 255 - 0.5) * 0.5,
  };
}

const arc = (kind: GlobeArc['kind'], from: GeoLocation, to: GeoLocation): GlobeArc => ({
  kind,
  startLat: from.lat,
  startLng: from.lng,
  endLat: to.lat,
  endLng: to.lng,
});

/**
 * Federation arcs: every pair while few servers have positions; beyond that only the hub's
 * (the connected server, else the first) to the others, bounded, so a large map stays drawable.
 */
export function federationArcs(
  servers: readonly ServerMarker[],
  hubUrl: string | null,
): GlobeArc[] {
  const arcs: GlobeArc[] = [];
  if (servers.length <= ALL_PAIRS_MAX_SERVERS) {
    for (let i = 0; i < servers.length; i += 1) {
      for (let j = i + 1; j < servers.length; j += 1) {
        arcs.push(arc('federation', servers[i]!, servers[j]!));
      }
    }
    return arcs;
  }
  const hub = servers.find((s) => s.url === hubUrl) ?? servers[0]!;
  for (const server of servers) {
    if (arcs.length >= MAX_FEDERATION_ARCS) break;
    if (server !== hub) arcs.push(arc('federation', hub, server));
  }
  return arcs;
}

/** The markers, arcs and camera target for a map and the user's peer ID. */
export function buildGlobeItems(map: NetworkTopology, ownPeerId: string): GlobeItems {
  const servers: ServerMarker[] = [];
  for (const server of map.servers) {
    const at = position(server.geo);
    if (!at) continue;
    servers.push({
      kind: 'server',
      url: server.url,
      ...at,
      label: serverLabel(server.url, server.peerCount),
    });
  }
  const ownEntry = map.peers.find((p) => p.peerId === ownPeerId) ?? null;
  const ownServer = ownEntry ? (servers.find((s) => s.url === ownEntry.serverUrl) ?? null) : null;
  const ownAt = position(ownEntry?.geo);

  const markers: GlobeMarker[] = [...servers];
  const arcs = federationArcs(servers, ownEntry?.serverUrl ?? null);
  if (ownEntry && ownAt) {
    const { dLat, dLng } = ownOffset(ownPeerId);
    markers.push({
      kind: 'own',
      peerId: ownPeerId,
      lat: ownAt.lat + dLat,
      lng: ownAt.lng + dLng,
      label: ownLabel(ownEntry.displayName, ownEntry.fingerprint),
    });
    if (ownServer)
      arcs.push(arc('link', { lat: ownAt.lat + dLat, lng: ownAt.lng + dLng }, ownServer));
  }

  const target =
    ownAt ??
    (ownServer ? { lat: ownServer.lat, lng: ownServer.lng } : null) ??
    (servers[0] ? { lat: servers[0].lat, lng: servers[0].lng } : null);
  return { markers, arcs, target };
}

/** The flight's easing: cubic ease-out. */
export const easeOutCubic = (p: number) => 1 - (1 - p) ** 3;

export const FLIGHT_MS = 1_300;
export const FLIGHT_ALTITUDE = 0.8;

/**
 * The camera at progress p (0 … 1) of the flight from `from` to `to`: the longitude always
 * moves eastward, by the difference taken into 0 … 360.
 */
export function flightPoint(
  from: { lat: number; lng: number; altitude: number },
  to: GeoLocation,
  p: number,
): { lat: number; lng: number; altitude: number } {
  const e = easeOutCubic(Math.min(1, Math.max(0, p)));
  const eastward = (((to.lng - from.lng) % 360) + 360) % 360;
  return {
    lat: from.lat + (to.lat - from.lat) * e,
    lng: from.lng + eastward * e,
    altitude: from.altitude + (FLIGHT_ALTITUDE - from.altitude) * e,
  };
}
