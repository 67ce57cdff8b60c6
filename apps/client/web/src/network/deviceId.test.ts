import { describe, expect, it, vi } from 'vitest';
import { DEVICE_ID_KEY } from '../lib/storageKeys';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// The module remembers an ID it could not store, so each case loads it afresh.
async function freshGetDeviceId() {
  vi.resetModules();
  return (await import('./deviceId')).getDeviceId;
}

describe('getDeviceId', () => {
  it('creates a version-4 UUID on first use, stores it and keeps answering it', async () => {
    const getDeviceId = await freshGetDeviceId();
    const id = getDeviceId();
    expect(id).toMatch(UUID_V4);
    expect(window.localStorage.getItem(DEVICE_ID_KEY)).toBe(id);
    expect((await freshGetDeviceId())()).toBe(id);
  });

  it('replaces a stored value that is not a version-4 UUID', async () => {
    window.localStorage.setItem(DEVICE_ID_KEY, 'my-laptop');
    const id = (await freshGetDeviceId())();
    expect(id).toMatch(UUID_V4);
    expect(window.localStorage.getItem(DEVICE_ID_KEY)).toBe(id);
  });

  it('answers the same ID for the whole run when storage refuses it', async () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    const getDeviceId = await freshGetDeviceId();
    const id = getDeviceId();
    expect(id).toMatch(UUID_V4);
    expect(getDeviceId()).toBe(id);
  });
});

describe('renewDeviceId', () => {
  it('draws a new ID that every later registration uses, stored or not', async () => {
    vi.resetModules();
    const { getDeviceId, renewDeviceId } = await import('./deviceId');
    const old = getDeviceId();
    const renewed = renewDeviceId();
    expect(renewed).toMatch(UUID_V4);
    expect(renewed).not.toBe(old);
    expect(getDeviceId()).toBe(renewed);
    expect(window.localStorage.getItem(DEVICE_ID_KEY)).toBe(renewed);

    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    const unstored = renewDeviceId();
    expect(getDeviceId()).toBe(unstored);
    expect(unstored).not.toBe(renewed);
  });
});
