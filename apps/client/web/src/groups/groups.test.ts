import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../lib/bridge';
import { fakeMessageCore, FakeGroupNetwork, readable, type FakePeer } from '../test/fakeGroupPeers';

const A = 'a'.repeat(64);
const B = 'b'.repeat(64);
const C = 'c'.repeat(64);
const D = 'd'.repeat(64);

/** A, B and C; B and C are A's contacts, not each other's. A made a group of all three. */
async function threePeers() {
  fakeMessageCore();
  const net = new FakeGroupNetwork();
  const a = net.addPeer(A, 'Ada', '1');
  const b = net.addPeer(B, 'Bob', '2');
  const c = net.addPeer(C, 'Cy', '3');
  a.contacts = new Set([B, C]);
  b.contacts = new Set([A]);
  c.contacts = new Set([A]);
  await net.start();
  return { net, a, b, c };
}

async function groupOfThree(extra: string[] = []) {
  const fixture = await threePeers();
  const { net, a, b, c } = fixture;
  await net.connect(a, b);
  await net.connect(a, c);
  await net.connect(b, c);
  const group = await a.groups.actions.createGroup(' Trio ', [B, C, ...extra]);
  await net.settle();
  return { ...fixture, group };
}

const keyOf = (peer: FakePeer, groupId: string) => peer.groups.store.getGroupKey(groupId);
const membersOf = (peer: FakePeer, groupId: string) =>
  peer.groups.store.getGroup(groupId)?.members ?? null;

describe('groups between three peers', () => {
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

  it('invites with the key sealed per member, and all three chat under that one key', async () => {
    const fixture = await groupOfThree();
    net = fixture.net;
    const { a, b, c, group } = fixture;
    expect(group.name).toBe('Trio');
    expect(group.members).toEqual([A, B, C]);
    const key = keyOf(a, group.id);
    expect(key).toMatch(/^[0-9a-f]{64}$/);
    for (const peer of [b, c]) {
      expect(keyOf(peer, group.id)).toBe(key);
      expect(membersOf(peer, group.id)).toEqual([A, B, C]);
      // The key travelled sealed for this member only.
      const invite = a.sent.find((s) => s.to === peer.id && s.message.type === 'group-invite');
      expect(JSON.stringify(invite)).not.toContain(key);
    }
    // Rest: the stored key is sealed, not the key itself.
    expect(b.core.keys.get(group.id)).not.toBe(key);

    const sent = await b.groups.actions.sendGroupMessage(group.id, 'hello all');
    await fixture.net.settle();
    expect(sent?.encrypted).toBe(true);
    expect(sent?.body).not.toContain('hello');
    expect(await readable(a, group.id)).toEqual(['hello all']);
    expect(await readable(c, group.id)).toEqual(['hello all']);
    // The first member's receipt raises the own message.
    expect(b.messaging.store.displayStatus(sent!, B)).toBe('delivered');
    expect(a.messaging.store.unreadCounts().get(group.id)).toBe(1);

    // Nothing is reported while the window is hidden.
    a.windowSeen = false;
    a.groups.actions.markGroupSeen(group.id);
    await fixture.net.settle();
    expect(b.messaging.store.displayStatus(sent!, B)).toBe('delivered');
    expect(a.messaging.store.unreadCounts().get(group.id)).toBe(1);
    a.windowSeen = true;
    a.groups.actions.markGroupSeen(group.id);
    await fixture.net.settle();
    expect(b.messaging.store.displayStatus(sent!, B)).toBe('read');
    expect(a.messaging.store.unreadCounts().has(group.id)).toBe(false);
    // Reported once: a second look sends nothing new.
    const reads = () => a.sent.filter((s) => s.message.type === 'message-read').length;
    const before = reads();
    a.groups.actions.sendGroupReadReceipts(group.id);
    expect(reads()).toBe(before);

    await c.groups.actions.sendGroupReaction(group.id, sent!.id, '👍');
    await b.groups.actions.sendGroupEditMessage(group.id, sent!.id, 'hello everyone');
    await fixture.net.settle();
    expect(a.messaging.store.hasReacted(sent!.id, '👍', C)).toBe(true);
    expect(await readable(c, group.id)).toEqual(['hello everyone']);
    await b.groups.actions.sendGroupDeleteMessage(group.id, sent!.id);
    await fixture.net.settle();
    expect(a.messaging.store.getGroupConversation(group.id)).toEqual([]);
    expect(c.messaging.store.getGroupConversation(group.id)).toEqual([]);
  });

  it('brings an offline member the group, its key and what was said, at its next channel', async () => {
    const fixture = await threePeers();
    net = fixture.net;
    const { a, b, c } = fixture;
    await net.connect(a, b);
    const group = await a.groups.actions.createGroup('Trio', [B, C]);
    await net.settle();
    const first = await a.groups.actions.sendGroupMessage(group.id, 'before C');
    await net.settle();
    expect(a.messaging.store.displayStatus(first!, A)).toBe('delivered');
    await b.groups.actions.sendGroupMessage(group.id, 'from B');
    await net.settle();

    await net.connect(a, c);
    expect(keyOf(c, group.id)).toBe(keyOf(a, group.id));
    expect((await readable(c, group.id)).sort()).toEqual(['before C', 'from B']);
  });

  it.each([
    { shown: 'on screen', open: true, status: 'read' },
    { shown: 'not on screen', open: false, status: 'delivered' },
  ])(
    'reports reads caught up from another member to the sender whose channel opens later, with the group $shown',
    async ({ open, status }) => {
      const fixture = await groupOfThree();
      net = fixture.net;
      const { a, b, c, group } = fixture;
      net.disconnect(a, c);
      net.disconnect(b, c);
      const sent = await b.groups.actions.sendGroupMessage(group.id, 'while C was away');
      await net.settle();
      // C catches up from A and looks at the group before B's channel is back.
      await net.connect(a, c);
      expect(await readable(c, group.id)).toEqual(['while C was away']);
      if (open) {
        c.groups.actions.setOpenGroup(group.id);
        c.groups.actions.markGroupSeen(group.id);
      }
      await net.connect(b, c);
      expect(b.messaging.store.displayStatus(sent!, B)).toBe(status);
    },
  );

  it('sends own group messages no member received at the next channel with any member', async () => {
    const fixture = await threePeers();
    net = fixture.net;
    const { a, b, c } = fixture;
    await net.connect(a, b);
    await net.connect(a, c);
    const group = await a.groups.actions.createGroup('Trio', [B, C]);
    await net.settle();
    net.disconnect(a, b);
    net.disconnect(a, c);
    const queued = await a.groups.actions.sendGroupMessage(group.id, 'anyone?');
    expect(a.messaging.store.displayStatus(queued!, A)).toBe('queued');

    await net.connect(a, c);
    expect(a.messaging.store.displayStatus(queued!, A)).toBe('delivered');
    expect(await readable(c, group.id)).toEqual(['anyone?']);
  });

  it('seals the key for all members at once, on creating a group and on removing one', async () => {
    fakeMessageCore();
    const four = new FakeGroupNetwork();
    net = four;
    const [a, b, c, d] = [A, B, C, D].map((id, n) => four.addPeer(id, `P${n}`, String(n + 1))) as [
      FakePeer,
      FakePeer,
      FakePeer,
      FakePeer,
    ];
    a.contacts = new Set([B, C, D]);
    for (const peer of [b, c, d]) peer.contacts = new Set([A]);
    await four.start();
    for (const peer of [b, c, d]) await four.connect(a, peer);
    // Each sealing waits a turn of the event loop; the most waiting at once is counted.
    let waiting = 0;
    let most = 0;
    a.core.overrides.set('encrypt_for_peer', async (args) => {
      waiting += 1;
      most = Math.max(most, waiting);
      await new Promise((resolve) => setTimeout(resolve, 0));
      waiting -= 1;
      return Buffer.from(`${A}>${String(args.remotePeerId)}:${String(args.plaintext)}`).toString(
        'hex',
      );
    });

    const group = await a.groups.actions.createGroup('Four', [B, C, D]);
    await four.settle();
    expect(most).toBe(3);
    expect([b, c, d].map((peer) => keyOf(peer, group.id))).toEqual(
      Array(3).fill(keyOf(a, group.id)),
    );

    most = 0;
    await a.groups.actions.removeGroupMember(group.id, D);
    await four.settle();
    expect(most).toBe(2);
    const newKey = keyOf(a, group.id);
    expect([b, c].map((peer) => keyOf(peer, group.id))).toEqual([newKey, newKey]);
    expect(keyOf(d, group.id)).not.toBe(newKey);
  });

  it('removes a member: a new key for those who stay, the removed one told and locked out', async () => {
    const fixture = await groupOfThree();
    net = fixture.net;
    const { a, b, c, group } = fixture;
    const oldKey = keyOf(a, group.id);
    await a.groups.actions.sendGroupMessage(group.id, 'before');
    await net.settle();
    await a.groups.actions.removeGroupMember(group.id, C);
    await net.settle();

    const newKey = keyOf(a, group.id);
    expect(newKey).not.toBe(oldKey);
    expect(keyOf(b, group.id)).toBe(newKey);
    expect(keyOf(c, group.id)).toBe(oldKey);
    expect(membersOf(b, group.id)).toEqual([A, B]);
    expect(membersOf(c, group.id)).toEqual([A, B]);
    expect(c.groups.actions.isGroupMember(group.id)).toBe(false);
    expect(await c.groups.actions.sendGroupMessage(group.id, 'still here')).toBeNull();

    await a.groups.actions.sendGroupMessage(group.id, 'after');
    await net.settle();
    expect(await readable(b, group.id)).toEqual(['after']);
    expect(c.messaging.store.getGroupConversation(group.id).map((m) => m.body)).toHaveLength(1);

    // Messages under the replaced key still open with the old keys kept at rest.
    const earlier = a.messaging.store.getGroupConversation(group.id)[0]!;
    await a.restart();
    expect(a.groups.store.oldKeysOf(group.id)).toEqual([oldKey]);
    const fresh = { ...earlier, id: `${earlier.id.slice(0, 25)}Z` };
    await a.groups.actions.decryptGroupMessages(group.id, [fresh]);
    expect(a.messaging.store.plaintextOf(fresh)).toBe('before');
  });

  it.each([
    {
      kind: 'an edit',
      message: (id: string) => ({ type: 'message-edit', messageId: id, newBody: 'x' }),
    },
    {
      kind: 'a deletion',
      message: (id: string) => ({ type: 'message-deleted', messageIds: [id] }),
    },
    {
      kind: 'a reaction',
      message: (id: string) => ({ type: 'message-reaction', messageId: id, emoji: '🙂' }),
    },
    {
      kind: 'a read receipt',
      message: (id: string) => ({ type: 'message-read', messageIds: [id] }),
    },
  ])('refuses $kind from a removed member, and the creator tells it once', async ({ message }) => {
    const fixture = await groupOfThree();
    net = fixture.net;
    const { a, c, group } = fixture;
    const own = await c.groups.actions.sendGroupMessage(group.id, 'mine');
    const theirs = await a.groups.actions.sendGroupMessage(group.id, 'yours');
    await net.settle();
    await a.groups.actions.removeGroupMember(group.id, C);
    await net.settle();
    const notices = () =>
      a.sent.filter((s) => s.to === C && s.message.type === 'group-member-removed').length;
    const told = notices();
    for (const target of [own!, theirs!]) {
      c.context.sendToPeer(A, message(target.id));
      await net.settle();
    }
    expect(a.messaging.store.getMessage(own!.id)?.body).toBe(own!.body);
    expect(a.messaging.store.reactionsOf(own!.id)).toBeNull();
    expect(a.messaging.store.displayStatus(theirs!, A)).toBe('delivered');
    expect(warn).toHaveBeenCalledWith(
      '[webrtc]',
      `rejected group message from cccccccc... — not a member of ${group.id.slice(0, 8)}...`,
    );
    // Two refusals, one answer this run.
    expect(notices()).toBe(told + 1);
  });

  describe('bad input', () => {
    it.each([
      {
        scenario:
          'a member offline during a removal meets the removed peer first, then the creator',
        run: async ({ net, a, b, c, group }: Scenario) => {
          net.disconnect(a, b);
          net.disconnect(a, c);
          net.disconnect(b, c);
          const oldKey = keyOf(a, group.id);
          await a.groups.actions.removeGroupMember(group.id, C);
          await net.settle();

          await net.connect(b, c);
          // C is still a member at B, but cannot replace B's key.
          expect(membersOf(b, group.id)).toEqual([A, B, C, D]);
          expect(keyOf(b, group.id)).toBe(oldKey);

          await net.connect(a, b);
          const newKey = keyOf(a, group.id);
          expect(keyOf(b, group.id)).toBe(newKey);
          expect(membersOf(b, group.id)).toEqual([A, B, D]);
          const toC = () => b.sent.filter((s) => s.to === C && s.message.type === 'chat').length;
          await b.groups.actions.sendGroupMessage(group.id, 'without C');
          await net.settle();
          expect(toC()).toBe(0);

          // C, unaware, posts: B refuses it; A refuses it too and tells C once.
          const late = await c.groups.actions.sendGroupMessage(group.id, 'from C');
          await net.settle();
          expect(b.messaging.store.getMessage(late!.id)).toBeUndefined();
          await net.connect(a, c);
          expect(a.messaging.store.getMessage(late!.id)).toBeUndefined();
          expect(warn).toHaveBeenCalledWith(
            '[webrtc]',
            `rejected group message from cccccccc... — not a member of ${group.id.slice(0, 8)}...`,
          );
          expect(c.groups.actions.isGroupMember(group.id)).toBe(false);
          expect(c.messaging.store.displayStatus(late!, C)).toBe('sent');
          expect(await readable(c, group.id)).not.toContain('without C');
        },
      },
      {
        scenario: 'two removals at once',
        run: async ({ net, a, b, c, group }: Scenario) => {
          const first = keyOf(a, group.id);
          await Promise.all([
            a.groups.actions.removeGroupMember(group.id, B),
            a.groups.actions.removeGroupMember(group.id, D),
          ]);
          await net.settle();
          expect(membersOf(a, group.id)).toEqual([A, C]);
          expect(keyOf(a, group.id)).not.toBe(first);
          expect(keyOf(c, group.id)).toBe(keyOf(a, group.id));
          expect(membersOf(c, group.id)).toEqual([A, C]);
          expect(keyOf(b, group.id)).toBe(first);
        },
      },
      {
        scenario: 'the creator leaves',
        run: async ({ net, a, b, c, group }: Scenario) => {
          const key = keyOf(b, group.id);
          await a.groups.actions.leaveGroup(group.id);
          await net.settle();
          expect(a.groups.store.hasGroup(group.id)).toBe(false);
          expect(membersOf(b, group.id)).toEqual([B, C, D]);
          expect(membersOf(c, group.id)).toEqual([B, C, D]);
          expect(keyOf(b, group.id)).toBe(key);
          await b.groups.actions.sendGroupMessage(group.id, 'just us');
          await net.settle();
          expect(await readable(c, group.id)).toEqual(['just us']);
          expect(a.messaging.store.getGroupConversation(group.id)).toEqual([]);
        },
      },
      {
        scenario: 'an invite replayed after leaving',
        run: async ({ net, a, b, group }: Scenario) => {
          await b.groups.actions.leaveGroup(group.id);
          await net.settle();
          // The creator took B's leave as a removal and replaced the key.
          expect(membersOf(a, group.id)).toEqual([A, C, D]);
          const invite = a.sent.find((s) => s.to === B && s.message.type === 'group-invite');
          a.context.sendToPeer(B, invite!.message as { type: string });
          await net.settle();
          expect(b.groups.store.hasGroup(group.id)).toBe(false);
          expect(b.sent.filter((s) => s.message.type === 'group-leave').length).toBeGreaterThan(1);
          await b.restart();
          expect(b.groups.store.hasLeft(group.id)).toBe(true);
        },
      },
    ])('$scenario', async ({ run }) => {
      const fixture = await groupOfThree([D]);
      net = fixture.net;
      await run(fixture);
    });
  });
});

type Scenario = Awaited<ReturnType<typeof groupOfThree>>;
