import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../lib/bridge';
import { coreFails, FakeCore } from '../test/fakeCore';
import { DisplayNameDirectory } from './displayNameDirectory';

const PEER = 'a'.repeat(58) + 'f00d42';

const keyRow = (peerId: string, displayName: string) => ({
  peerId,
  x25519Public: 'e'.repeat(64),
  firstSeen: 1,
  lastSeen: 1,
  displayName,
});

describe('DisplayNameDirectory', () => {
  afterEach(() => {
    setTransport(null);
  });

  it.each([
    ['a recorded name', (d: DisplayNameDirectory) => d.record(PEER, 'Bo'), 'Bo'],
    ['a primed name', (d: DisplayNameDirectory) => d.prime([keyRow(PEER, 'Cy')]), 'Cy'],
    [
      'the sender name of the newest message',
      (d: DisplayNameDirectory) => d.setFallback(() => 'Di'),
      'Di',
    ],
    ['nothing', () => {}, `Unknown (f00d42)`],
    ['an empty name', (d: DisplayNameDirectory) => d.record(PEER, ''), `Unknown (f00d42)`],
    [
      'a name over 50 characters',
      (d: DisplayNameDirectory) => {
        d.record(PEER, 'x'.repeat(51));
        d.setFallback(() => 'y'.repeat(51));
      },
      `Unknown (f00d42)`,
    ],
  ])('labels a peer from %s', (_name, learn, label) => {
    new FakeCore({ db_update_known_key_display_name: null });
    const directory = new DisplayNameDirectory();
    learn(directory);
    expect(directory.labelOf(PEER)).toBe(label);
  });

  it('writes a name again only until it is known stored beside a pinned key', async () => {
    const core = new FakeCore({ db_update_known_key_display_name: null });
    const directory = new DisplayNameDirectory();
    const pinned = new Set<string>();
    directory.setPinnedKeyCheck((peerId) => pinned.has(peerId));
    const other = 'b'.repeat(64);
    directory.prime([keyRow(other, 'Cy')]);
    const writes = () => core.calls.map(({ args }) => args);
    // Each write settles before the next name is told.
    const tell = async (peerId: string, name: string) => {
      directory.record(peerId, name);
      await new Promise((resolve) => setTimeout(resolve, 0));
    };

    await tell(PEER, 'Bo'); // no key row yet: the write may have missed it
    await tell(PEER, 'Bo');
    pinned.add(PEER);
    await tell(PEER, 'Bo');
    await tell(PEER, 'Bo'); // stored beside the pinned key now
    await tell(PEER, 'Bob'); // a new name
    await tell(other, 'Cy'); // as read with the key
    expect(writes()).toEqual([
      ...Array.from({ length: 3 }, () => ({ peerId: PEER, displayName: 'Bo' })),
      { peerId: PEER, displayName: 'Bob' },
    ]);
  });

  it('writes a recorded name beside the pinned key, warning when it cannot', async () => {
    const core = new FakeCore({
      db_update_known_key_display_name: coreFails('update known_key display_name failed: x'),
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const directory = new DisplayNameDirectory();
    directory.record(PEER, 'Bo');
    await vi.waitFor(() =>
      expect(warn).toHaveBeenCalledWith(
        '[db]',
        'failed to persist display name:',
        expect.any(Error),
      ),
    );
    expect(core.calls).toEqual([
      { command: 'db_update_known_key_display_name', args: { peerId: PEER, displayName: 'Bo' } },
    ]);
    expect(directory.nameOf(PEER)).toBe('Bo');
  });
});
