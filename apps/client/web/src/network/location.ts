// The device's approximate position: only with the user's consent, and never finer than one
// decimal of a degree (about 10 km), whether cached, sent, or shown.

import { IP_GEOLOCATION_URL } from '../config';
import { readLocal, removeLocal, writeLocal } from '../lib/localStore';
import { createLogger } from '../lib/logger';
import { GEO_KEY, SHARE_LOCATION_KEY } from '../lib/storageKeys';
import type { GeoLocation } from './discoveryFrames';

const log = createLogger('discovery');

/** How long a cached position stays usable. */
export const GEO_CACHE_MAX_AGE_MS = 604_800_000;
/** The platform's and the IP service's time-out each. */
export const LOCATE_TIMEOUT_MS = 4_000;
/** The oldest platform fix the platform may answer with. */
export const GEO_MAXIMUM_AGE_MS = 3_600_000;
/** A longer IP-service answer is not a position; it is not read further. */
export const IP_ANSWER_MAX_BYTES = 16 * 1024;

export function isLocationShared(): boolean {
  return readLocal(SHARE_LOCATION_KEY) === 'true';
}

/** Records the choice; turning it off also forgets the cached position. */
export function setLocationShared(on: boolean): void {
  writeLocal(SHARE_LOCATION_KEY, on ? 'true' : 'false');
  if (!on) removeLocal(GEO_KEY);
}

export function isValidPosition(lat: unknown, lng: unknown): boolean {
  return (
    typeof lat === 'number' &&
    typeof lng === 'number' &&
    Number.isFinite(lat) &&
    Number.isFinite(lng) &&
    lat >= -90 &&
    lat <= 90 &&
    lng >= -180 &&
    lng <= 180
  );
}

const roundCoordinate = (value: number) => Math.round(value * 10) / 10 || 0;

/** A valid position rounded to one decimal, or null. */
export function coarsePosition(lat: unknown, lng: unknown): GeoLocation | null {
  if (!isValidPosition(lat, lng)) return null;
  return { lat: roundCoordinate(lat as number), lng: roundCoordinate(lng as number) };
}

/**
 * The cached position for the registration, when sharing is on and the entry is fresh. With
 * sharing off, a position an earlier version cached is removed.
 */
export function readCachedLocation(now: number = Date.now()): GeoLocation | null {
  if (!isLocationShared()) {
    removeLocal(GEO_KEY);
    return null;
  }
  const text = readLocal(GEO_KEY);
  if (text === null) return null;
  let entry: unknown;
  try {
    entry = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof entry !== 'object' || entry === null) return null;
  const { geo, ts } = entry as { geo?: { lat?: unknown; lng?: unknown } | null; ts?: unknown };
  if (typeof ts === 'number' && now - ts > GEO_CACHE_MAX_AGE_MS) return null;
  if (typeof geo !== 'object' || geo === null) return null;
  return coarsePosition(geo.lat, geo.lng);
}

function cache(geo: GeoLocation, now: number): void {
  writeLocal(GEO_KEY, JSON.stringify({ geo, ts: now }));
}

export interface LocateDeps {
  readonly geolocation?: Pick<Geolocation, 'getCurrentPosition'>;
  readonly fetch?: typeof fetch;
  /** The IP service's endpoint; empty asks none. */
  readonly ipServiceUrl?: string;
  readonly now?: () => number;
}

type Fix = { ok: true; lat: number; lng: number } | { ok: false; message: string };

function askPlatform(geolocation: Pick<Geolocation, 'getCurrentPosition'>): Promise<Fix> {
  return new Promise((resolve) => {
    // The platform's own time-out does not run while it waits for a permission answer.
    const guard = setTimeout(() => resolve({ ok: false, message: 'timed out' }), LOCATE_TIMEOUT_MS);
    const done = (fix: Fix) => {
      clearTimeout(guard);
      resolve(fix);
    };
    try {
      geolocation.getCurrentPosition(
        (position) =>
          done({ ok: true, lat: position.coords.latitude, lng: position.coords.longitude }),
        (error) => done({ ok: false, message: error.message }),
        { enableHighAccuracy: false, timeout: LOCATE_TIMEOUT_MS, maximumAge: GEO_MAXIMUM_AGE_MS },
      );
    } catch (error) {
      done({ ok: false, message: error instanceof Error ? error.message : String(error) });
    }
  });
}

/** The body as text when it fits the bound; null when longer or unreadable. */
async function boundedText(response: Response): Promise<string | null> {
  const declared = Number(response.headers.get('content-length'));
  if (Number.isFinite(declared) && declared > IP_ANSWER_MAX_BYTES) return null;
  if (response.body === null) return '';
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > IP_ANSWER_MAX_BYTES) {
      void reader.cancel().catch(() => undefined);
      return null;
    }
    chunks.push(value);
  }
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.byteLength;
  }
  return new TextDecoder().decode(bytes);
}

async function askIpService(doFetch: typeof fetch, url: string): Promise<GeoLocation | null> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), LOCATE_TIMEOUT_MS);
  try {
    const response = await doFetch(url, {
      method: 'GET',
      redirect: 'error',
      credentials: 'omit',
      cache: 'no-store',
      referrerPolicy: 'no-referrer',
      signal: abort.signal,
    });
    if (!response.ok || response.redirected) return null;
    const text = await boundedText(response);
    if (text === null) return null;
    const answer: unknown = JSON.parse(text);
    if (typeof answer !== 'object' || answer === null) return null;
    const { status, lat, lon } = answer as Record<string, unknown>;
    if (status !== 'success') return null;
    return coarsePosition(lat, lon);
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

/**
 * A fresh coarse position, cached when found, or null. Asks nothing at all unless the user
 * shares the location; the IP service only after the platform failed and only when one is set.
 */
export async function locate(deps: LocateDeps = {}): Promise<GeoLocation | null> {
  if (!isLocationShared()) return null;
  const geolocation =
    'geolocation' in deps
      ? deps.geolocation
      : typeof navigator !== 'undefined'
        ? navigator.geolocation
        : undefined;
  if (!geolocation) return null;
  const now = deps.now ?? Date.now;
  const fix = await askPlatform(geolocation);
  let position: GeoLocation | null;
  if (fix.ok) {
    position = coarsePosition(fix.lat, fix.lng);
  } else {
    log.warn('geolocation unavailable:', fix.message);
    const url = deps.ipServiceUrl ?? IP_GEOLOCATION_URL;
    const doFetch = deps.fetch ?? globalThis.fetch;
    position = url && doFetch ? await askIpService(doFetch, url) : null;
  }
  // The user may have switched sharing off while we waited.
  if (position === null || !isLocationShared()) return null;
  cache(position, now());
  return position;
}
