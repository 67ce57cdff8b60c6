import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../lib/bridge';
import { deferred, FakeCore } from '../test/fakeCore';
import { ContactStore } from './contactStore';

const PEER = 'a'.repeat(64);
const OTHER = 'b'.repeat(64);

/** A core whose contact writes answer only when the test says, in any order. */
function heldCore() {
  const held: { command: string; peerId: string; answer: ReturnType<typeof deferred> }[] = [];
  const hold = (command: string) => (args: { peerId: string }) => {
    const answer = deferred();
    held.push({ command, peerId: args.peerId, answer });
    return answer.promise;
  };
  new FakeCore({
    db_add_contact: hold('add'),
    db_update_contact_status: hold('status'),
    db_update_contact_display_name: hold('name'),
    db_remove_contact: hold('remove'),
  });
  return held;
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('ContactStore writes', () => {
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  afterEach(() => {
    setTransport(null);
  });

  it('sends a row’s next write only after the core answered the previous one', async () => {
    const held = heldCore();
    const store = new ContactStore(() => 7);
    void store.add(PEER, '', 'local', 'pending', 'outgoing');
    void store.setStatus(PEER, 'accepted', 'peer');
    void store.setDisplayName(PEER, 'Bo', 'peer');
    void store.add(OTHER, 'Cy', 'local');
    await flush();
    // The other row is not held up by this one.
    expect(held.map((h) => `${h.command} ${h.peerId[0]}`)).toEqual(['add a', 'add b']);
    // The memory state changed at once.
    expect(store.contactOf(PEER)).toEqual({
      peerId: PEER,
      displayName: 'Bo',
      addedAt: 7,
      status: 'accepted',
      direction: 'outgoing',
    });
    held[0]!.answer.resolve(null);
    await flush();
    expect(held.map((h) => h.command)).toEqual(['add', 'add', 'status']);
    // A failed write is logged and does not stop the next one.
    held[2]!.answer.reject(new Error('get contact failed: x'));
    await flush();
    expect(held.map((h) => h.command)).toEqual(['add', 'add', 'status', 'name']);
    expect(console.error).toHaveBeenCalledWith(
      '[db]',
      'failed to update contact status:',
      expect.any(Error),
    );
    void store.delete(PEER, 'local');
    held[3]!.answer.resolve(null);
    await flush();
    expect(held.map((h) => h.command)).toEqual(['add', 'add', 'status', 'name', 'remove']);
    expect(store.contactOf(PEER)).toBeUndefined();
  });

  it('settles when every write so far was answered', async () => {
    const held = heldCore();
    const store = new ContactStore();
    void store.add(PEER, '', 'local');
    void store.delete(PEER, 'local');
    let settled = false;
    void store.settled().then(() => (settled = true));
    await flush();
    held[0]!.answer.resolve(null);
    await flush();
    expect(settled).toBe(false);
    held[1]!.answer.resolve(null);
    await flush();
    expect(settled).toBe(true);
  });

  it('keeps a name for a record it lacks only in the core, and never an empty one', async () => {
    const core = new FakeCore({ db_add_contact: null, db_update_contact_display_name: null });
    const store = new ContactStore();
    void store.setDisplayName(PEER, 'Bo', 'peer');
    void store.add(OTHER, 'Cy', 'local');
    void store.setDisplayName(OTHER, '', 'peer');
    await store.settled();
    expect(store.contactOf(PEER)).toBeUndefined();
    expect(store.contactOf(OTHER)?.displayName).toBe('Cy');
    expect(core.commands).toEqual([
      'db_update_contact_display_name',
      'db_add_contact',
      'db_update_contact_display_name',
    ]);
  });
});
