import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { GEO_KEY, SHARE_LOCATION_KEY } from '../lib/storageKeys';
import {
  GEO_CACHE_MAX_AGE_MS,
  IP_ANSWER_MAX_BYTES,
  LOCATE_TIMEOUT_MS,
  locate,
  readCachedLocation,
  setLocationShared,
} from './location';

const NOW = 1_700_000_000_000;
const SERVICE = 'https://ip.example.test/json/';

type Platform = { lat: number; lng: number } | { error: string } | 'silent';

function fakeGeolocation(platform: Platform) {
  const getCurrentPosition = vi.fn<Geolocation['getCurrentPosition']>((ok, fail) => {
    if (platform === 'silent') return;
    if ('error' in platform) {
      fail?.({ code: 2, message: platform.error } as GeolocationPositionError);
      return;
    }
    ok({ coords: { latitude: platform.lat, longitude: platform.lng } } as GeolocationPosition);
  });
  return { getCurrentPosition };
}

function answer(body: string, init: ResponseInit = {}, redirected = false): Response {
  const response = new Response(body, init);
  if (redirected) Object.defineProperty(response, 'redirected', { value: true });
  return response;
}

const ipJson = (fields: Record<string, unknown>) => answer(JSON.stringify(fields));

function fakeFetch(result: Response | Error) {
  return vi.fn<typeof fetch>(() =>
    result instanceof Error ? Promise.reject(result) : Promise.resolve(result),
  );
}

let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  localStorage.setItem(SHARE_LOCATION_KEY, 'true');
});

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe('locate', () => {
  it.each([
    [
      'rounds a platform fix to one decimal',
      { lat: 48.85661, lng: 2.35222 },
      { lat: 48.9, lng: 2.4 },
    ],
    [
      'rounds towards the nearest tenth below zero',
      { lat: -33.86, lng: -151.21 },
      { lat: -33.9, lng: -151.2 },
    ],
    ['keeps the range edges', { lat: 90, lng: -180 }, { lat: 90, lng: -180 }],
    ['drops a latitude of 95', { lat: 95, lng: 10 }, null],
    ['drops a longitude past 180', { lat: 10, lng: 180.01 }, null],
    ['drops a position that is not a number', { lat: Number.NaN, lng: 10 }, null],
  ])('%s', async (_name, fix, expected) => {
    const fetch = fakeFetch(new Error('not asked'));
    const geo = await locate({
      geolocation: fakeGeolocation(fix),
      fetch,
      ipServiceUrl: SERVICE,
      now: () => NOW,
    });
    expect(geo).toEqual(expected);
    expect(fetch).not.toHaveBeenCalled();
    const cached = localStorage.getItem(GEO_KEY);
    expect(cached === null ? null : JSON.parse(cached)).toEqual(
      expected === null ? null : { geo: expected, ts: NOW },
    );
  });

  it('asks the platform for a coarse, recent fix', async () => {
    const geolocation = fakeGeolocation({ lat: 1, lng: 2 });
    await locate({ geolocation, ipServiceUrl: '' });
    expect(geolocation.getCurrentPosition.mock.calls[0]?.[2]).toEqual({
      enableHighAccuracy: false,
      timeout: 4000,
      maximumAge: 3_600_000,
    });
  });

  const big = JSON.stringify({
    status: 'success',
    lat: 1,
    lon: 2,
    pad: 'x'.repeat(IP_ANSWER_MAX_BYTES),
  });
  it.each<[string, Response | Error, { lat: number; lng: number } | null]>([
    [
      'takes a success answer, lon as lng',
      ipJson({ status: 'success', lat: 52.5163, lon: 13.3777 }),
      { lat: 52.5, lng: 13.4 },
    ],
    ['refuses status "fail"', ipJson({ status: 'fail', lat: 52.5, lon: 13.4 }), null],
    ['refuses text coordinates', ipJson({ status: 'success', lat: '52.5', lon: '13.4' }), null],
    ['refuses coordinates out of range', ipJson({ status: 'success', lat: -91, lon: 0 }), null],
    ['refuses an answer that is not JSON', answer('<html>hello</html>'), null],
    ['refuses a JSON array', answer('[1,2]'), null],
    [
      'refuses an HTTP error',
      answer(JSON.stringify({ status: 'success', lat: 1, lon: 2 }), { status: 503 }),
      null,
    ],
    [
      'refuses a redirected answer',
      answer(JSON.stringify({ status: 'success', lat: 1, lon: 2 }), {}, true),
      null,
    ],
    ['refuses an answer over 16 KiB', answer(big), null],
    [
      'refuses a declared length over 16 KiB',
      answer('{}', { headers: { 'content-length': String(IP_ANSWER_MAX_BYTES + 1) } }),
      null,
    ],
    ['yields nothing when the request fails', new Error('blocked'), null],
  ])('after a platform failure, %s', async (_name, result, expected) => {
    const fetch = fakeFetch(result);
    const geo = await locate({
      geolocation: fakeGeolocation({ error: 'User denied Geolocation' }),
      fetch,
      ipServiceUrl: SERVICE,
      now: () => NOW,
    });
    expect(geo).toEqual(expected);
    expect(warn).toHaveBeenCalledWith(
      '[discovery]',
      'geolocation unavailable:',
      'User denied Geolocation',
    );
    expect(fetch).toHaveBeenCalledTimes(1);
    const [url, init] = fetch.mock.calls[0] ?? [];
    expect(url).toBe(SERVICE);
    expect(init).toMatchObject({ method: 'GET', redirect: 'error', credentials: 'omit' });
    expect(localStorage.getItem(GEO_KEY) !== null).toBe(expected !== null);
  });

  it('asks no IP service when none is configured', async () => {
    const fetch = fakeFetch(ipJson({ status: 'success', lat: 1, lon: 2 }));
    const geo = await locate({
      geolocation: fakeGeolocation({ error: 'denied' }),
      fetch,
      ipServiceUrl: '',
    });
    expect(geo).toBeNull();
    expect(fetch).not.toHaveBeenCalled();
  });

  it('gives up on a platform that never answers, then on a service that never answers', async () => {
    vi.useFakeTimers();
    let aborted = false;
    const fetch = vi.fn<typeof globalThis.fetch>(
      (_url, init) =>
        new Promise((_resolve, reject) => {
          init?.signal?.addEventListener('abort', () => {
            aborted = true;
            reject(new Error('aborted'));
          });
        }),
    );
    const result = locate({ geolocation: fakeGeolocation('silent'), fetch, ipServiceUrl: SERVICE });
    await vi.advanceTimersByTimeAsync(LOCATE_TIMEOUT_MS);
    expect(warn).toHaveBeenCalledWith('[discovery]', 'geolocation unavailable:', 'timed out');
    expect(fetch).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(LOCATE_TIMEOUT_MS);
    expect(aborted).toBe(true);
    await expect(result).resolves.toBeNull();
  });

  it('asks nothing at all while sharing is off', async () => {
    setLocationShared(false);
    const geolocation = fakeGeolocation({ lat: 1, lng: 2 });
    const fetch = fakeFetch(ipJson({ status: 'success', lat: 1, lon: 2 }));
    expect(await locate({ geolocation, fetch, ipServiceUrl: SERVICE })).toBeNull();
    expect(geolocation.getCurrentPosition).not.toHaveBeenCalled();
    expect(fetch).not.toHaveBeenCalled();
  });

  it('caches nothing when sharing was switched off while it waited', async () => {
    const geolocation = {
      getCurrentPosition: vi.fn<Geolocation['getCurrentPosition']>((ok) => {
        setLocationShared(false);
        ok({ coords: { latitude: 1, longitude: 2 } } as GeolocationPosition);
      }),
    };
    expect(await locate({ geolocation })).toBeNull();
    expect(localStorage.getItem(GEO_KEY)).toBeNull();
  });
});

describe('readCachedLocation', () => {
  const store = (value: unknown) => localStorage.setItem(GEO_KEY, JSON.stringify(value));
  it.each<[string, unknown, { lat: number; lng: number } | null]>([
    ['a fresh entry', { geo: { lat: 1.2, lng: 3.4 }, ts: NOW - 1000 }, { lat: 1.2, lng: 3.4 }],
    [
      'an entry without ts counts as fresh',
      { geo: { lat: 1.2, lng: 3.4 } },
      { lat: 1.2, lng: 3.4 },
    ],
    ['an entry 8 days old', { geo: { lat: 1, lng: 2 }, ts: NOW - 8 * 86_400_000 }, null],
    [
      'an entry just within 7 days',
      { geo: { lat: 1, lng: 2 }, ts: NOW - GEO_CACHE_MAX_AGE_MS },
      { lat: 1, lng: 2 },
    ],
    [
      'a finer entry is rounded before it is sent',
      { geo: { lat: 48.85661, lng: 2.35222 }, ts: NOW },
      { lat: 48.9, lng: 2.4 },
    ],
    ['text coordinates', { geo: { lat: '1', lng: '2' }, ts: NOW }, null],
    ['an out-of-range entry', { geo: { lat: 100, lng: 2 }, ts: NOW }, null],
    ['no geo', { ts: NOW }, null],
  ])('%s', (_name, entry, expected) => {
    store(entry);
    expect(readCachedLocation(NOW)).toEqual(expected);
  });

  it('ignores text that is not JSON, and removes any cache while sharing is off', () => {
    localStorage.setItem(GEO_KEY, '{oops');
    expect(readCachedLocation(NOW)).toBeNull();
    store({ geo: { lat: 1, lng: 2 }, ts: NOW });
    localStorage.setItem(SHARE_LOCATION_KEY, 'yes');
    expect(readCachedLocation(NOW)).toBeNull();
    expect(localStorage.getItem(GEO_KEY)).toBeNull();
  });

  it('forgets the cache when sharing is switched off', () => {
    store({ geo: { lat: 1, lng: 2 }, ts: NOW });
    setLocationShared(false);
    expect(localStorage.getItem(GEO_KEY)).toBeNull();
    expect(localStorage.getItem(SHARE_LOCATION_KEY)).toBe('false');
  });
});
