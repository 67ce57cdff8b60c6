import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../lib/bridge';
import { coreFails, FakeCore } from '../test/fakeCore';
import { ContactStore } from './contactStore';

const row = (peerId: string, status: string, direction: string) => ({
  peerId,
  displayName: `name of ${peerId}`,
  addedAt: 1_700_000_000,
  status,
  direction,
});

describe('ContactStore', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
  });

  afterEach(() => {
    setTransport(null);
  });

  it('loads every contact from the core and notifies once', async () => {
    new FakeCore({
      db_get_contacts: [
        row('p1', 'accepted', 'outgoing'),
        row('p2', 'pending', 'incoming'),
        row('p3', 'pending', 'outgoing'),
      ],
    });
    const store = new ContactStore();
    const listener = vi.fn(() => expect(store.version).toBe(1));
    store.subscribe(listener);
    await store.load();
    expect(listener).toHaveBeenCalledOnce();
    expect(console.log).toHaveBeenCalledWith('[db]', 'loaded 3 contacts');
    expect(store.all().map((c) => c.peerId)).toEqual(['p1', 'p2', 'p3']);
    expect(store.accepted().map((c) => c.peerId)).toEqual(['p1']);
    expect(store.pendingIncoming().map((c) => c.peerId)).toEqual(['p2']);
    expect(store.contactOf('p3')).toEqual(row('p3', 'pending', 'outgoing'));
    expect(store.statusOf('p2')).toEqual({ status: 'pending', direction: 'incoming' });
    expect(store.statusOf('p4')).toBeUndefined();
  });

  it('does not notify when there are no contacts', async () => {
    new FakeCore({ db_get_contacts: [] });
    const store = new ContactStore();
    const listener = vi.fn();
    store.subscribe(listener);
    await store.load();
    expect(listener).not.toHaveBeenCalled();
    expect(console.log).toHaveBeenCalledWith('[db]', 'loaded 0 contacts');
  });

  it('warns, keeps what it holds and keeps the core’s text when the core cannot read them', async () => {
    const core = new FakeCore({ db_get_contacts: [row('p1', 'accepted', 'outgoing')] });
    const store = new ContactStore();
    await store.load();
    expect(store.loadError).toBeNull();
    core.answer('db_get_contacts', coreFails('Identity not unlocked'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const listener = vi.fn();
    store.subscribe(listener);
    const before = store.getSnapshot();
    await store.load();
    expect(warn).toHaveBeenCalledWith('[db]', 'failed to load contacts:', expect.any(Error));
    expect(String(warn.mock.calls[0]?.[2])).toContain('Identity not unlocked');
    expect(store.all()).toHaveLength(1);
    expect(store.loadError).toBe('Identity not unlocked');
    // Views re-read a new snapshot; no contact was touched.
    expect(listener).toHaveBeenCalledExactlyOnceWith({ source: 'local', peerIds: [] });
    expect(store.getSnapshot()).not.toBe(before);
    expect(store.getSnapshot()).toEqual(before);
  });

  it('clears the load error on the next load that succeeds, even an empty one', async () => {
    const core = new FakeCore({ db_get_contacts: coreFails('database is locked') });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = new ContactStore();
    await store.load();
    expect(store.loadError).toBe('database is locked');
    core.answer('db_get_contacts', () => []);
    const listener = vi.fn();
    store.subscribe(listener);
    await store.load();
    expect(store.loadError).toBeNull();
    expect(listener).toHaveBeenCalledOnce();
  });
});

describe('ContactStore changes', () => {
  const contact = (peerId: string, status: 'pending' | 'accepted' = 'accepted') => ({
    peerId,
    displayName: '',
    addedAt: 1,
    status,
    direction: 'outgoing' as const,
  });

  afterEach(() => {
    setTransport(null);
  });

  it('tells each listener where a change came from and which peers it touched', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    new FakeCore({ db_get_contacts: [row('p1', 'accepted', 'outgoing')] });
    const store = new ContactStore();
    const changes: unknown[] = [];
    store.subscribe((change) => changes.push(change));
    await store.load();
    store.put(contact('p2', 'pending'), 'peer');
    store.put(contact('p2'), 'sync');
    store.remove('p1', 'local');
    store.remove('p9', 'local');
    expect(changes).toEqual([
      { source: 'local', peerIds: ['p1'] },
      { source: 'peer', peerIds: ['p2'] },
      { source: 'sync', peerIds: ['p2'] },
      { source: 'local', peerIds: ['p1'] },
    ]);
    expect(store.version).toBe(4);
  });

  it('keeps one frozen snapshot until the next change', () => {
    const store = new ContactStore();
    const empty = store.getSnapshot();
    expect(store.getSnapshot()).toBe(empty);
    store.put(contact('p1'), 'local');
    const one = store.getSnapshot();
    expect(one).not.toBe(empty);
    expect(one).toEqual([contact('p1')]);
    expect(Object.isFrozen(one)).toBe(true);
    expect(store.getSnapshot()).toBe(one);
  });
});
