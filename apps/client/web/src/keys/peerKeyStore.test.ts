import { describe, expect, it, vi } from 'vitest';
import { PeerKeyStore } from './peerKeyStore';

const LOCAL = '5'.repeat(64);
const PEER = 'a'.repeat(64);

const row = (peerId: string, x25519Public: string) => ({
  peerId,
  x25519Public,
  firstSeen: 1,
  lastSeen: 2,
  displayName: '',
});

describe('PeerKeyStore', () => {
  it('keeps the local key under the local peer ID against a pinned row for it', () => {
    const store = new PeerKeyStore();
    const listener = vi.fn();
    store.subscribe(listener);
    store.setLocal(LOCAL, 'e'.repeat(64));
    store.addKnown([row(LOCAL, 'd'.repeat(64)), row(PEER, 'f'.repeat(64))], 'local');
    expect(store.keyOf(LOCAL)).toBe('e'.repeat(64));
    expect(store.keyOf(PEER)).toBe('f'.repeat(64));
    expect(listener.mock.calls).toEqual([[{ source: 'local' }], [{ source: 'local' }]]);
    expect(store.version).toBe(2);
  });

  it('changes nothing, and keeps its snapshot, when no rows come', () => {
    const store = new PeerKeyStore();
    const before = store.getSnapshot();
    store.addKnown([], 'sync');
    expect(store.getSnapshot()).toBe(before);
    expect(store.version).toBe(0);
  });
});
