import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeGroupCore } from '../test/fakeGroupPeers';
import { GroupStore, LEFT_GROUPS_SETTING, MAX_OLD_KEYS, oldKeysSetting } from './groupStore';

const A = 'a'.repeat(64);
const B = 'b'.repeat(64);
const GROUP = '01J00000000000000000000000';
const key = (n: number) => n.toString(16).padStart(64, '0');

describe('GroupStore', () => {
  let core: FakeGroupCore;

  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    core = new FakeGroupCore(A, '1');
  });

  it('loads a key stored before sealing and stores it sealed', async () => {
    core.groups.set(GROUP, { name: 'Old', members: [A, B], creatorPeerId: '', createdAt: 5 });
    core.keys.set(GROUP, key(7));
    const store = new GroupStore(core.invoke);
    await store.loadGroups();
    expect(store.getGroup(GROUP)).toEqual({
      id: GROUP,
      name: 'Old',
      members: [A, B],
      createdAt: 5,
    });
    expect(store.getGroupKey(GROUP)).toBe(key(7));
    expect(core.keys.get(GROUP)).toBe(`5e${key(7)}5e`);
    expect(console.log).toHaveBeenCalledWith('[crypto]', 'loaded 1 group keys');
  });

  it('dates a group made or joined in this run as the core does when it stores it', async () => {
    vi.useFakeTimers({ now: 1_700_000_000_500, toFake: ['Date'] });
    try {
      const store = new GroupStore(core.invoke);
      const made = await store.createGroupRecord('Made', [A, B], A);
      store.addGroup({ id: GROUP, name: 'Joined', members: [A, B], creatorPeerId: B });
      for (const id of [made.id, GROUP]) {
        expect(store.getGroup(id)?.createdAt).toBe(1_700_000_000);
      }
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps the first failure of the key load and the keys read before it', async () => {
    core.groups.set(GROUP, { name: 'G', members: [A], creatorPeerId: A, createdAt: 1 });
    core.keys.set(GROUP, `5e${key(1)}5e`);
    core.keys.set('01J00000000000000000000001', 'not sealed');
    const store = new GroupStore(core.invoke);
    await store.loadGroups();
    expect(store.getGroupKey(GROUP)).toBe(key(1));
    expect(console.error).toHaveBeenCalledWith(
      '[db]',
      'failed to load group keys:',
      expect.any(Error),
    );
  });

  it('keeps replaced keys sealed, newest first and at most 64, across a reload', async () => {
    core.groups.set(GROUP, { name: 'G', members: [A, B], creatorPeerId: A, createdAt: 1 });
    const store = new GroupStore(core.invoke);
    for (let n = 1; n <= MAX_OLD_KEYS + 2; n += 1) await store.setGroupKey(GROUP, key(n));
    const expected = Array.from({ length: MAX_OLD_KEYS }, (_, i) => key(MAX_OLD_KEYS + 1 - i));
    expect(store.oldKeysOf(GROUP)).toEqual(expected);
    // Stored through the at-rest sealing, never as the bare keys.
    expect(core.settings.get(oldKeysSetting(GROUP))).toBe(`5e${expected.join('')}5e`);

    const reloaded = new GroupStore(core.invoke);
    await reloaded.loadGroups();
    expect(reloaded.getGroupKey(GROUP)).toBe(key(MAX_OLD_KEYS + 2));
    expect(reloaded.oldKeysOf(GROUP)).toEqual(expected);
  });

  it('keeps a key it could not store in memory, and logs the failure', async () => {
    core.overrides.set('db_save_group_key', () => {
      throw new Error('database is locked');
    });
    const store = new GroupStore(core.invoke);
    const changes = vi.fn();
    store.subscribe(changes);
    await store.setGroupKey(GROUP, key(1), 'peer');
    expect(store.getGroupKey(GROUP)).toBe(key(1));
    expect(changes).toHaveBeenCalledWith({ source: 'peer' });
    expect(console.error).toHaveBeenCalledWith(
      '[db]',
      'failed to persist group key:',
      expect.any(Error),
    );
  });

  it('makes a group without a key when none can be made, and still stores the group', async () => {
    core.overrides.set('generate_group_key', () => {
      throw new Error('No identity loaded');
    });
    const store = new GroupStore(core.invoke);
    const group = await store.createGroupRecord('G', [A, B], A);
    expect(store.getGroupKey(group.id)).toBeUndefined();
    expect(core.groups.get(group.id)?.members).toEqual([A, B]);
    expect(console.error).toHaveBeenCalledWith(
      '[crypto]',
      'failed to generate group key:',
      expect.any(Error),
    );
  });

  it('remembers the newest 1000 left groups across a reload', async () => {
    const store = new GroupStore(core.invoke);
    for (let n = 0; n < 1001; n += 1) await store.rememberLeft(`g${n}`);
    const reloaded = new GroupStore(core.invoke);
    await reloaded.loadGroups();
    expect(reloaded.hasLeft('g0')).toBe(false);
    expect(reloaded.hasLeft('g1')).toBe(true);
    expect(reloaded.hasLeft('g1000')).toBe(true);
    expect(JSON.parse(core.settings.get(LEFT_GROUPS_SETTING)!)).toHaveLength(1000);
  });
});
