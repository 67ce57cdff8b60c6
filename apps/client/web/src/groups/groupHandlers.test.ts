import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../lib/bridge';
import { ulid } from '../messaging/ulid';
import { deferred } from '../test/fakeCore';
import { fakeMessageCore, FakeGroupNetwork, type FakePeer } from '../test/fakeGroupPeers';

const A = 'a'.repeat(64);
const B = 'b'.repeat(64);
const C = 'c'.repeat(64);
const KEY = '1'.repeat(64);

/** B receives what A (a contact of B's) sends it. */
async function receiver() {
  fakeMessageCore();
  const net = new FakeGroupNetwork();
  const a = net.addPeer(A, 'Ada', '1');
  const b = net.addPeer(B, 'Bob', '2');
  b.contacts = new Set([A]);
  await net.start();
  await net.connect(a, b);
  const send = async (message: { type: string; [field: string]: unknown }) => {
    a.context.sendToPeer(B, message);
    await net.settle();
  };
  const sealFor = (peer: FakePeer, text: string) =>
    a.core.invoke('encrypt_for_peer', {
      remoteX25519PublicHex: 'x',
      remotePeerId: peer.id,
      plaintext: text,
    });
  return { net, a, b, send, sealFor };
}

const record = (fields: Record<string, unknown> = {}) => ({
  id: ulid(),
  name: 'Trio',
  members: [A, B, C],
  creatorPeerId: A,
  ...fields,
});

describe('group peer messages', () => {
  let warn: ReturnType<typeof vi.spyOn>;
  let net: FakeGroupNetwork | null = null;

  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  afterEach(() => {
    net?.stop();
    net = null;
    setTransport(null);
  });

  it.each([
    { problem: 'an ID that is not a ULID', group: record({ id: 'group-1' }) },
    { problem: 'a peer ID as the group ID', group: record({ id: B }) },
    { problem: 'a blank name', group: record({ name: '' }) },
    { problem: 'a name over 1000 characters', group: record({ name: 'n'.repeat(1001) }) },
    { problem: 'a member listed twice', group: record({ members: [A, B, B] }) },
    { problem: 'a member that is not a peer ID', group: record({ members: [A, B, 'C'] }) },
    { problem: 'a sender missing from the members', group: record({ members: [B, C] }) },
    {
      problem: '257 members',
      group: record({
        members: [
          A,
          B,
          ...Array.from({ length: 255 }, (_, i) => `f${i.toString(16).padStart(63, '0')}`),
        ],
      }),
    },
    { problem: 'a creator that is not a peer ID', group: record({ creatorPeerId: 'me' }) },
    { problem: 'no record', group: 'Trio' },
  ])('refuses an invite with $problem', async ({ group }) => {
    const fixture = await receiver();
    net = fixture.net;
    await fixture.send({ type: 'group-invite', group });
    expect(fixture.b.groups.store.listGroups()).toEqual([]);
    expect(fixture.b.core.groups.size).toBe(0);
    expect(warn).toHaveBeenCalledWith('[webrtc]', 'rejected invalid group invite from', 'aaaaaaaa');
  });

  it('takes a new group only from an accepted contact, at most 20 an hour from each', async () => {
    const fixture = await receiver();
    net = fixture.net;
    const { b, send } = fixture;
    for (let i = 0; i < 21; i += 1) await send({ type: 'group-invite', group: record() });
    expect(b.groups.store.listGroups()).toHaveLength(20);
    b.contacts = new Set();
    await send({ type: 'group-invite', group: record() });
    expect(b.groups.store.listGroups()).toHaveLength(20);
    expect(
      warn.mock.calls.filter((call: unknown[]) => String(call[1]).endsWith('— not a contact')),
    ).toEqual([
      ['[webrtc]', 'rejected group invite from aaaaaaaa... — not a contact'],
      ['[webrtc]', 'rejected group invite from aaaaaaaa... — not a contact'],
    ]);
  });

  it('tells the user of a group joined from an invitation, and of nothing else', async () => {
    const fixture = await receiver();
    net = fixture.net;
    const { b, send } = fixture;
    const joined = record();
    await send({ type: 'group-invite', group: joined });
    await send({ type: 'group-invite', group: { ...joined, members: [A, B] } });
    await send({ type: 'group-invite', group: record({ members: [A, C] }) });
    b.contacts = new Set();
    await send({ type: 'group-invite', group: record() });
    expect(b.invitations).toEqual([`a ${joined.id} Trio`]);
  });

  it.each([
    {
      problem: 'a key sealed for another peer',
      seal: (f: Fixture) => f.sealFor(f.a, KEY),
      line: ['[crypto]', 'failed to decrypt group key', expect.any(Error)],
    },
    {
      problem: 'a key that is not 64 hex characters',
      seal: (f: Fixture) => f.sealFor(f.b, 'zz'.repeat(32)),
      line: ['[crypto]', 'rejected invalid group key format from aaaaaaaa...'],
    },
  ])('joins without $problem', async ({ seal, line }) => {
    const fixture = await receiver();
    net = fixture.net;
    const group = record();
    await fixture.send({ type: 'group-invite', group, encryptedGroupKey: await seal(fixture) });
    expect(fixture.b.groups.store.hasGroup(group.id)).toBe(true);
    expect(fixture.b.groups.store.getGroupKey(group.id)).toBeUndefined();
    expect(warn).toHaveBeenCalledWith(...line);
  });

  it('keeps the later of two keys whose opening finished in the other order', async () => {
    const fixture = await receiver();
    net = fixture.net;
    const { b, send, sealFor } = fixture;
    const group = record();
    const later = '2'.repeat(64);
    const slowFirst = deferred<void>();
    let opened = 0;
    b.core.overrides.set('decrypt_from_peer', async ({ ciphertextHex }) => {
      opened += 1;
      if (opened === 1) await slowFirst.promise;
      return Buffer.from(String(ciphertextHex), 'hex').toString().split(':')[1];
    });
    const first = send({ type: 'group-invite', group, encryptedGroupKey: await sealFor(b, KEY) });
    const second = send({
      type: 'group-invite',
      group,
      encryptedGroupKey: await sealFor(b, later),
    });
    setTimeout(() => slowFirst.resolve(), 5);
    await Promise.all([first, second]);
    await net.settle();
    await b.groups.idle();
    expect(b.groups.store.getGroupKey(group.id)).toBe(later);
    expect(b.groups.store.oldKeysOf(group.id)).toEqual([KEY]);
  });

  it('refuses a removal from anyone but the creator, or for a group not held', async () => {
    const fixture = await receiver();
    net = fixture.net;
    const { b, send } = fixture;
    const made = record({ creatorPeerId: C });
    await send({ type: 'group-invite', group: made });
    await send({ type: 'group-member-removed', groupId: made.id, removedPeerId: C });
    const unknown = ulid();
    await send({ type: 'group-member-removed', groupId: unknown, removedPeerId: C });
    await send({ type: 'group-member-removed', groupId: made.id });
    expect(b.groups.store.getGroup(made.id)?.members).toEqual([A, B, C]);
    expect(warn.mock.calls).toEqual(
      expect.arrayContaining([
        ['[webrtc]', 'rejected group-member-removed from aaaaaaaa... — not the group creator'],
        ['[webrtc]', `rejected group-member-removed for unknown group ${unknown.slice(0, 8)}...`],
        ['[webrtc]', 'rejected invalid group-member-removed from', 'aaaaaaaa'],
      ]),
    );
  });
});

type Fixture = Awaited<ReturnType<typeof receiver>>;
