import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../lib/bridge';
import { MessageTooLongError } from '../messaging/messageTooLongError';
import { fakeMessageCore, FakeGroupNetwork, readable } from '../test/fakeGroupPeers';
import { GroupInputError } from './groupErrors';

const A = 'a'.repeat(64);
const B = 'b'.repeat(64);
const C = 'c'.repeat(64);

async function peers() {
  fakeMessageCore();
  const net = new FakeGroupNetwork();
  const a = net.addPeer(A, 'Ada', '1');
  const b = net.addPeer(B, 'Bob', '2');
  const c = net.addPeer(C, 'Cy', '3');
  b.contacts = new Set([A]);
  c.contacts = new Set([A]);
  await net.start();
  await net.connect(a, b);
  await net.connect(a, c);
  await net.connect(b, c);
  return { net, a, b, c };
}

describe('group actions', () => {
  let net: FakeGroupNetwork | null = null;

  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  afterEach(() => {
    net?.stop();
    net = null;
    setTransport(null);
  });

  it.each([
    { input: 'a blank name', name: '   ', members: [B], text: 'Group name is required' },
    {
      input: 'a name over 100 characters',
      name: 'n'.repeat(101),
      members: [B],
      text: 'Group name can have at most 100 characters',
    },
    { input: 'no peer', name: 'G', members: [], text: 'Pick at least one contact' },
    { input: 'only itself', name: 'G', members: [A], text: 'Pick at least one contact' },
    {
      input: '256 peers besides itself',
      name: 'G',
      members: Array.from({ length: 256 }, (_, i) => `f${i.toString(16).padStart(63, '0')}`),
      text: 'A group can have at most 256 members',
    },
  ])('refuses to create a group from $input and makes nothing', async ({ name, members, text }) => {
    const fixture = await peers();
    net = fixture.net;
    const creating = fixture.a.groups.actions.createGroup(name, members);
    await expect(creating).rejects.toThrow(new GroupInputError(text));
    expect(fixture.a.groups.store.listGroups()).toEqual([]);
    expect(fixture.a.core.commands).not.toContain('db_create_group');
  });

  it('needs an unlocked identity to create a group', async () => {
    const fixture = await peers();
    net = fixture.net;
    (fixture.a.context as { identity: unknown }).identity = null;
    await expect(fixture.a.groups.actions.createGroup('G', [B])).rejects.toThrow('no identity');
  });

  it('keeps members, the creator first, without duplicates, up to 256 in all', async () => {
    const fixture = await peers();
    net = fixture.net;
    const others = Array.from({ length: 254 }, (_, i) => `f${i.toString(16).padStart(63, '0')}`);
    const group = await fixture.a.groups.actions.createGroup('G', [B, A, B, ...others]);
    expect(group.members.slice(0, 2)).toEqual([A, B]);
    expect(group.members).toHaveLength(256);
    expect(group.creatorPeerId).toBe(A);
  });

  it('throws for a text over 5000 characters and sends nothing', async () => {
    const fixture = await peers();
    net = fixture.net;
    const group = await fixture.a.groups.actions.createGroup('G', [B]);
    await expect(
      fixture.a.groups.actions.sendGroupMessage(group.id, 'x'.repeat(5001)),
    ).rejects.toThrow(MessageTooLongError);
    expect(fixture.a.messaging.store.getGroupConversation(group.id)).toEqual([]);
  });

  it('does not send a message it could not encrypt', async () => {
    const fixture = await peers();
    net = fixture.net;
    const group = await fixture.a.groups.actions.createGroup('G', [B]);
    await net.settle();
    fixture.a.core.overrides.set('encrypt_group_message', () => {
      throw new Error('No identity loaded');
    });
    expect(await fixture.a.groups.actions.sendGroupMessage(group.id, 'hi')).toBeNull();
    expect(fixture.a.messaging.store.getGroupConversation(group.id)).toEqual([]);
    expect(console.error).toHaveBeenCalledWith(
      '[crypto]',
      'group encryption failed — message not sent:',
      expect.any(Error),
    );
  });

  it('reports each member message read once, at most 1000 IDs a message, to its sender', async () => {
    const fixture = await peers();
    net = fixture.net;
    const { a } = fixture;
    const group = await a.groups.actions.createGroup('Pair', [B]);
    await net.settle();
    const store = a.messaging.store;
    const ids: string[] = [];
    for (let i = 0; i < 1001; i += 1) {
      const message = store.createMessage(B, 'Bob', group.id, `m${i}`);
      store.addMessage(message, 'peer');
      ids.push(message.id);
    }
    const reads = () =>
      a.sent
        .filter((s) => s.to === B && s.message.type === 'message-read')
        .map((s) => s.message.messageIds);
    a.groups.actions.sendGroupReadReceipts(group.id);
    expect(reads()).toEqual([ids.slice(0, 1000), ids.slice(1000)]);
    const later = store.createMessage(B, 'Bob', group.id, 'later');
    store.addMessage(later, 'peer');
    a.groups.actions.sendGroupReadReceipts(group.id);
    expect(reads().at(-1)).toEqual([later.id]);
  });

  it('lets the creator add a member, who gets the current key; the others the new list', async () => {
    const fixture = await peers();
    net = fixture.net;
    const { a, b, c } = fixture;
    const group = await a.groups.actions.createGroup('Pair', [B]);
    await net.settle();
    const key = a.groups.store.getGroupKey(group.id);
    // Only the creator adds: B's attempt changes nothing.
    await b.groups.actions.addGroupMember(group.id, [C]);
    await net.settle();
    expect(c.groups.store.hasGroup(group.id)).toBe(false);

    await a.groups.actions.addGroupMember(group.id, [C, B]);
    await net.settle();
    expect(a.groups.store.getGroupKey(group.id)).toBe(key);
    expect(c.groups.store.getGroupKey(group.id)).toBe(key);
    expect(b.groups.store.getGroup(group.id)?.members).toEqual([A, B, C]);
    expect(a.core.groups.get(group.id)?.members).toEqual([A, B, C]);
    await b.groups.actions.sendGroupMessage(group.id, 'welcome');
    await net.settle();
    expect(await readable(c, group.id)).toEqual(['welcome']);
  });

  it("gives each of a member's devices the group record and key on its own session", async () => {
    const fixture = await peers();
    net = fixture.net;
    const { a } = fixture;
    await a.groups.actions.createGroup('Pair', [B]);
    await net.settle();
    const sessions: { deviceId: string; key: boolean }[] = [];
    const send = a.context.sendToSession.bind(a.context);
    a.context.sendToSession = (session, message) => {
      if (session.peerId === B && message.type === 'group-invite') {
        sessions.push({ deviceId: session.deviceId, key: 'encryptedGroupKey' in message });
      }
      return send(session, message);
    };
    for (const deviceId of ['laptop', 'phone']) {
      const session = { peerId: B, deviceId };
      await a.groups.keysFeature.onSessionOpen?.(session, a.context);
      await a.groups.feature.onSessionOpen?.(session, a.context);
    }
    await net.settle();
    // The key goes out asynchronously, so only what each session got is compared.
    const byDevice = (d: { deviceId: string; key: boolean }) => `${d.deviceId}:${d.key}`;
    expect(sessions.map(byDevice).sort()).toEqual([
      'laptop:false',
      'laptop:true',
      'phone:false',
      'phone:true',
    ]);
  });

  it('re-sends group keys without holding up the channel opening, and logs a failure', async () => {
    const fixture = await peers();
    net = fixture.net;
    const { a, b } = fixture;
    const group = await a.groups.actions.createGroup('Pair', [B]);
    await net.settle();
    a.core.overrides.set('encrypt_for_peer', () => {
      throw new Error('No identity loaded');
    });
    const resent = () =>
      a.sent.filter((s) => s.to === B && s.message.type === 'group-invite').length;
    const before = resent();
    expect(
      a.groups.keysFeature.onSessionOpen?.({ peerId: B, deviceId: '' }, a.context),
    ).toBeUndefined();
    await net.settle();
    // The invite still goes, without the key.
    expect(resent()).toBe(before + 1);
    expect(a.sent.at(-1)?.message.encryptedGroupKey).toBeUndefined();
    expect(console.error).toHaveBeenCalledWith(
      '[crypto]',
      'failed to encrypt group key',
      expect.any(Error),
    );
    expect(b.groups.store.getGroupKey(group.id)).toBe(a.groups.store.getGroupKey(group.id));
  });
});
