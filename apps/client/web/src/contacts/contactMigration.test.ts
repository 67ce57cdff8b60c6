import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../lib/bridge';
import { coreFails, FakeCore } from '../test/fakeCore';
import { CONTACT_MIGRATION_SETTING, migrateKnownPeers } from './contactMigration';
import { ContactStore } from './contactStore';

const A = 'a'.repeat(64);
const B = 'b'.repeat(64);
const C = 'c'.repeat(64);

const key = (peerId: string, displayName = '') => ({
  peerId,
  x25519Public: 'e'.repeat(64),
  firstSeen: 1,
  lastSeen: 2,
  displayName,
});

function core(setting: string | null) {
  return new FakeCore({
    db_get_app_setting: setting,
    // A has messages and a name; B has messages and none; C has no messages.
    db_get_all_known_keys: [key(A, 'Ann'), key(B), key(C, 'Cy')],
    db_get_peer_ids_with_messages: [A, B],
    db_add_contact: null,
    db_set_app_setting: null,
  });
}

describe('migrateKnownPeers', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'debug').mockImplementation(() => {});
  });

  afterEach(() => {
    setTransport(null);
  });

  it('makes accepted contacts of known peers with messages, once, with one change', async () => {
    const fake = core(null);
    const store = new ContactStore();
    const listener = vi.fn();
    store.subscribe(listener);
    await migrateKnownPeers(store, () => 9);
    expect(store.all()).toEqual([
      { peerId: A, displayName: 'Ann', addedAt: 9, status: 'accepted', direction: 'outgoing' },
      {
        peerId: B,
        displayName: B.slice(0, 8),
        addedAt: 9,
        status: 'accepted',
        direction: 'outgoing',
      },
    ]);
    expect(listener).toHaveBeenCalledOnce();
    expect(fake.calls.at(-1)).toEqual({
      command: 'db_set_app_setting',
      args: { key: CONTACT_MIGRATION_SETTING, value: 'true' },
    });
    expect(console.log).toHaveBeenCalledWith(
      '[db]',
      'migrated 2 known peers with message history to contacts',
    );
  });

  it('skips peers already contacts, and runs no more once the setting says "true"', async () => {
    core(null);
    const store = new ContactStore();
    store.put(
      { peerId: A, displayName: 'x', addedAt: 1, status: 'pending', direction: 'incoming' },
      'local',
    );
    await migrateKnownPeers(store);
    expect(store.contactOf(A)?.status).toBe('pending');
    const fake = core('true');
    const again = new ContactStore();
    await migrateKnownPeers(again);
    expect(fake.commands).toEqual(['db_get_app_setting']);
    expect(again.all()).toEqual([]);
    expect(console.debug).toHaveBeenCalledWith(
      '[db]',
      'contact migration already completed, skipping',
    );
  });

  it('stops at a failed write with a warning and leaves the setting unset', async () => {
    const fake = core(null).answer('db_add_contact', coreFails('Identity not unlocked'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await migrateKnownPeers(new ContactStore());
    expect(warn).toHaveBeenCalledWith(
      '[db]',
      'failed to migrate known peers to contacts:',
      expect.any(Error),
    );
    expect(fake.commands).not.toContain('db_set_app_setting');
  });
});
