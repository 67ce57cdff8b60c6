import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { setTransport } from '../lib/bridge';
import { metrics } from '../lib/metrics';
import { createDispatcher } from '../network/dispatch';
import type { FeatureContext, NetworkFeature } from '../network/networkFeature';
import { wire } from '../network/peerEnvelope';
import { RateLimiter } from '../network/rateLimiter';
import { SessionRegistry } from '../network/sessionRegistry';
import { deferred, FakeCore } from '../test/fakeCore';
import { BOB, CAROL, FakeMessagingContext, LOCAL } from '../test/fakeMessaging';
import { sessionWithOpenChannel } from '../test/fakeRtc';
import type { ChatMessage, MessageStore } from './messageStore';
import { createMessaging } from './messagingFeature';
import type { MessagingDeps } from './messagingParts';

const BOB_KEY = 'e'.repeat(64);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function core() {
  return new FakeCore({
    db_add_message: true,
    db_mark_delivered: null,
    db_mark_delivered_batch: null,
    db_index_message: null,
    db_add_reaction: null,
    db_remove_reaction: null,
    db_edit_message: null,
    db_delete_single_message: null,
    encrypt_for_peer: (args: { plaintext: string }) => `sealed(${args.plaintext})`,
  });
}

/** Every feature started by a test, stopped after it. */
const running: { stop?(): void }[] = [];

/** Hands the feature its context as the network service's start-up would. */
async function started(
  deps: Partial<MessagingDeps> = {},
  contextOf: (net: FakeMessagingContext) => FeatureContext = (net) => net.context,
) {
  const net = new FakeMessagingContext();
  const context = contextOf(net);
  const recordDisplayName = vi.fn();
  new FakeCore({
    db_prune_deleted_ids: 0,
    db_get_deleted_message_ids: [],
    db_get_all_messages: [],
    db_get_all_reactions: [],
  });
  const messaging = createMessaging({
    keyOf: () => undefined,
    recordDisplayName,
    isWindowSeen: () => true,
    ...deps,
  });
  running.push(messaging.feature);
  await messaging.feature.start?.(context);
  messaging.store.stopExpirySweep();
  core();
  const dispatch = createDispatcher({
    routes: messaging.feature.handlers,
    rateLimiter: new RateLimiter(),
  });
  const receive = (from: string, message: Record<string, unknown>) =>
    dispatch(context, from, JSON.stringify({ v: 1, ...message }));
  return {
    net,
    context,
    recordDisplayName,
    messaging,
    store: messaging.store,
    actions: messaging.actions,
    receive,
  };
}

/**
 * The real send path to Bob (registry, session, data channel). After `refuseAfter(n)` the
 * channel takes `n` more sends and then throws, as a full send queue does.
 */
function channelToBob() {
  const { session, channel } = sessionWithOpenChannel(BOB);
  let takes = Infinity;
  channel.send.mockImplementation(() => {
    if (takes === 0) throw new Error('send queue is full');
    takes -= 1;
  });
  const registry = new SessionRegistry({
    createSession: () => session,
    onConnectionsChanged: () => {},
  });
  registry.getOrCreate({ peerId: BOB, deviceId: '' }, () => {}, {
    onOpen() {},
    onClose() {},
    onMessage() {},
  });
  const contextOf = (net: FakeMessagingContext): FeatureContext => ({
    ...net.context,
    connMgr: registry,
    sendToPeer: (peerId, message) => registry.sendTo(peerId, wire(message)),
    sendToSession: (address, message) => registry.sendToSession(address, wire(message)),
  });
  const refuseAfter = (count: number) => {
    takes = count;
  };
  return { channel, contextOf, refuseAfter };
}

/** Bob's first session opens: the feature's step for the session, then the per-peer one. */
async function openSequence(feature: NetworkFeature, context: FeatureContext): Promise<void> {
  await feature.onSessionOpen?.({ peerId: BOB, deviceId: '' }, context);
  await feature.onChannelOpen?.(BOB, context);
}

const chat = (fields: Partial<ChatMessage> = {}) => ({
  type: 'chat',
  message: {
    id: '01HCHAT0000000000000000001',
    senderPeerId: BOB,
    senderName: 'Bob',
    recipientPeerId: LOCAL,
    body: 'hello',
    timestamp: 1_700_000_000_000,
    encrypted: false,
    messageType: 'text',
    ...fields,
  },
});

describe('messaging feature', () => {
  let warn: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  afterEach(() => {
    for (const feature of running.splice(0)) feature.stop?.();
    setTransport(null);
    vi.useRealTimers();
  });

  describe('refusals', () => {
    it.each([
      ['a non-integer timestamp', { timestamp: 1.5 }],
      ['an ID over 64 characters', { id: 'X'.repeat(65) }],
      ['another author than the sender', { senderPeerId: CAROL }],
      ['another recipient than this side', { recipientPeerId: CAROL }],
      ['a plain body over 5000 characters', { body: 'x'.repeat(5001) }],
    ])('refuses a chat with %s, counts it and stores nothing', async (_name, fields) => {
      const { receive, store, net } = await started();
      const before = metrics.get('webrtc.rejected');
      await receive(BOB, chat(fields));
      expect(warn).toHaveBeenCalledWith(
        '[webrtc]',
        'rejected invalid chat message from',
        BOB.slice(0, 8),
      );
      expect(metrics.get('webrtc.rejected')).toBe(before + 1);
      expect(store.allMessages()).toEqual([]);
      expect(net.sent).toEqual([]);
    });

    it('takes a name of up to 50 characters as the sender’s, and no longer one', async () => {
      const { receive, recordDisplayName } = await started();
      await receive(BOB, chat({ id: '01A', senderName: 'B'.repeat(50) }));
      await receive(BOB, chat({ id: '01B', senderName: 'B'.repeat(51) }));
      expect(recordDisplayName.mock.calls).toEqual([[BOB, 'B'.repeat(50)]]);
    });

    it('refuses a negative disappearing timer and records a valid one', async () => {
      const { receive } = await started();
      await receive(BOB, { type: 'set-disappearing-timer', duration: -1 });
      expect(warn).toHaveBeenCalledWith(
        '[webrtc]',
        'rejected invalid set-disappearing-timer from',
        BOB.slice(0, 8),
      );
      await receive(BOB, { type: 'set-disappearing-timer', duration: 60_000 });
      expect(console.log).toHaveBeenCalledWith(
        '[webrtc]',
        `peer ${BOB.slice(0, 8)} set disappearing timer to 60000ms`,
      );
    });
  });

  describe('receiving a chat', () => {
    it('acknowledges only once the core holds the row, and counts a new row unread', async () => {
      const { receive, store, net } = await started();
      const insert = deferred<boolean>();
      core().answer('db_add_message', () => insert.promise);
      net.open.add(BOB);
      const handled = receive(BOB, chat());
      await settle();
      expect(net.sentOf('message-delivered')).toEqual([]);
      insert.resolve(true);
      await handled;
      expect(net.sentOf('message-delivered')).toEqual([
        { type: 'message-delivered', messageIds: ['01HCHAT0000000000000000001'] },
      ]);
      expect(store.unreadCounts().get(BOB)).toBe(1);
    });

    it('acknowledges a repeat again without counting it, and a deleted ID never', async () => {
      const { receive, store, net } = await started();
      net.open.add(BOB);
      await receive(BOB, chat());
      await receive(BOB, chat());
      expect(net.sentOf('message-delivered')).toHaveLength(2);
      expect(store.unreadCounts().get(BOB)).toBe(1);
      store.deleteMessage('01HCHAT0000000000000000001');
      await receive(BOB, chat());
      expect(net.sentOf('message-delivered')).toHaveLength(2);
    });

    it('acknowledges a call-event chat and keeps it nowhere', async () => {
      const { receive, store, net } = await started();
      const fake = core();
      net.open.add(BOB);
      const body = JSON.stringify({ callType: 'audio', event: 'missed', direction: 'incoming' });
      await receive(BOB, chat({ messageType: 'call-event', body }));
      expect(net.sentOf('message-delivered')).toEqual([
        { type: 'message-delivered', messageIds: ['01HCHAT0000000000000000001'] },
      ]);
      expect(store.getMessage('01HCHAT0000000000000000001')).toBeUndefined();
      expect(fake.commands).not.toContain('db_add_message');
    });

    it('sends no receipt for a message the core refused three times', async () => {
      const { receive, net } = await started();
      vi.useFakeTimers();
      core().answer('db_add_message', () => Promise.reject(new Error('locked')));
      net.open.add(BOB);
      const handled = receive(BOB, chat());
      await vi.advanceTimersByTimeAsync(3_000);
      await handled;
      expect(net.sentOf('message-delivered')).toEqual([]);
    });
  });

  describe('peer claims', () => {
    async function withOwnMessages() {
      const fixture = await started();
      fixture.net.open.add(BOB);
      fixture.net.open.add(CAROL);
      const toBob = await fixture.actions.sendChatMessage(BOB, 'to bob');
      const toCarol = await fixture.actions.sendChatMessage(CAROL, 'to carol');
      return { ...fixture, toBob: toBob as ChatMessage, toCarol: toCarol as ChatMessage };
    }

    it('marks only messages sent to the peer that reports them', async () => {
      const { receive, store, toBob, toCarol } = await withOwnMessages();
      await receive(BOB, { type: 'message-read', messageIds: [toBob.id, toCarol.id] });
      expect(store.displayStatus(toBob, LOCAL)).toBe('read');
      expect(store.displayStatus(toCarol, LOCAL)).toBe('sent');
    });

    it('takes reactions only on messages of a conversation with the sender', async () => {
      const { receive, store, toBob, toCarol } = await withOwnMessages();
      await receive(BOB, { type: 'message-reaction', messageId: toBob.id, emoji: '👍' });
      await receive(BOB, { type: 'message-reaction', messageId: toCarol.id, emoji: '👍' });
      expect(store.hasReacted(toBob.id, '👍', BOB)).toBe(true);
      expect(store.reactionsOf(toCarol.id)).toBeNull();
    });

    it('drops a 17th emoji of one peer on one message with a warning', async () => {
      const { receive, store, toBob } = await withOwnMessages();
      for (let i = 0; i < 17; i += 1) {
        await receive(BOB, { type: 'message-reaction', messageId: toBob.id, emoji: `e${i}` });
      }
      expect(store.emojiCountOf(toBob.id, BOB)).toBe(16);
      expect(warn).toHaveBeenCalledWith(
        '[webrtc]',
        `dropped reaction from ${BOB.slice(0, 8)}... — over 16 emoji`,
      );
    });

    it('refuses an edit or a deletion of another author’s message', async () => {
      const { receive, store, toBob } = await withOwnMessages();
      await receive(BOB, { type: 'message-edit', messageId: toBob.id, newBody: 'mine now' });
      await receive(BOB, { type: 'message-deleted', messageIds: [toBob.id] });
      expect(store.getMessage(toBob.id)?.body).toBe('to bob');
      expect(warn).toHaveBeenCalledWith(
        '[webrtc]',
        `rejected message-edit from ${BOB.slice(0, 8)}... — not the original sender`,
      );
    });
  });

  describe('sending and the flush', () => {
    it('seals for a peer with a pinned key and sends plain text to one without', async () => {
      const { actions, net } = await started({ keyOf: (p) => (p === BOB ? BOB_KEY : undefined) });
      net.open.add(BOB);
      net.open.add(CAROL);
      const sealed = await actions.sendChatMessage(BOB, 'psst');
      const plain = await actions.sendChatMessage(CAROL, 'hi');
      expect(sealed).toMatchObject({ body: 'sealed(psst)', encrypted: true });
      expect(plain).toMatchObject({ body: 'hi', encrypted: false });
    });

    it('stores nothing and sends nothing when sealing fails', async () => {
      const { actions, store, net } = await started({ keyOf: () => BOB_KEY });
      core().answer('encrypt_for_peer', () => Promise.reject(new Error('bad key')));
      net.open.add(BOB);
      await expect(actions.sendChatMessage(BOB, 'x')).resolves.toBeNull();
      expect(store.allMessages()).toEqual([]);
      expect(net.sent).toEqual([]);
      expect(console.error).toHaveBeenCalledWith(
        '[crypto]',
        'encryption failed — message not sent:',
        expect.anything(),
      );
    });

    it('refuses a text over 5000 characters', async () => {
      const { actions } = await started();
      await expect(actions.sendChatMessage(BOB, 'x'.repeat(5001))).rejects.toThrow(
        'Message body is too long (5001 characters, max 5000)',
      );
    });

    it('leaves a message queued when no channel takes it, and notes to self sent', async () => {
      const { actions, store } = await started();
      const queued = (await actions.sendChatMessage(BOB, 'later')) as ChatMessage;
      const note = (await actions.sendChatMessage(LOCAL, 'note')) as ChatMessage;
      expect(store.displayStatus(queued, LOCAL)).toBe('queued');
      expect(store.displayStatus(note, LOCAL)).toBe('sent');
    });

    it('flushes presence, then undelivered texts in ID order until the channel stops taking', async () => {
      const { actions, store, net, messaging } = await started();
      const ids: string[] = [];
      for (const text of ['one', 'two', 'three']) {
        ids.push(((await actions.sendChatMessage(BOB, text)) as ChatMessage).id);
      }
      net.open.add(BOB);
      net.takes = 3; // presence and two messages
      await openSequence(messaging.feature, net.context);
      expect(net.sent.map((s) => s.message.type)).toEqual(['presence', 'chat', 'chat']);
      const status = (id: string) =>
        store.displayStatus(store.getMessage(id) as ChatMessage, LOCAL);
      expect(ids.map(status)).toEqual(['sent', 'sent', 'queued']);

      // The next open sends again what the peer has not confirmed, in order.
      net.sent.length = 0;
      net.takes = null;
      store.markDelivered([ids[0] ?? '']);
      await openSequence(messaging.feature, net.context);
      const flushed = net.sentOf('chat').map((m) => (m.message as ChatMessage).id);
      expect(flushed).toEqual([ids[1], ids[2]]);
      expect(ids.map(status)).toEqual(['delivered', 'sent', 'sent']);
    });

    it('flushes texts only: a local call-event record never goes to the peer', async () => {
      const { actions, store, net, messaging } = await started();
      const record = store.createMessage(LOCAL, 'Me', BOB, '{}', false, 'call-event');
      store.addMessage(record, 'local');
      const text = (await actions.sendChatMessage(BOB, 'hi')) as ChatMessage;
      net.open.add(BOB);
      await openSequence(messaging.feature, net.context);
      expect(net.sentOf('chat').map((m) => (m.message as ChatMessage).id)).toEqual([text.id]);
    });

    it('holds the queue while history comes in from another device, and sends it after', async () => {
      let holding = true;
      const { actions, net, messaging } = await started({ holdsQueue: () => holding });
      await actions.sendChatMessage(BOB, 'later');
      net.open.add(BOB);
      await openSequence(messaging.feature, net.context);
      expect(net.sentOf('chat')).toEqual([]);
      holding = false;
      messaging.flushQueues();
      expect(net.sentOf('chat')).toHaveLength(1);
    });

    it('shows sent texts the peer never confirmed queued again when the channel closes, and sends them at the next open', async () => {
      const { actions, store, net, messaging, receive } = await started();
      net.open.add(BOB);
      const confirmed = (await actions.sendChatMessage(BOB, 'arrived')) as ChatMessage;
      const lost = (await actions.sendChatMessage(BOB, 'into a dead channel')) as ChatMessage;
      await receive(BOB, { type: 'message-delivered', messageIds: [confirmed.id] });
      const status = (message: ChatMessage) => store.displayStatus(message, LOCAL);
      expect([status(confirmed), status(lost)]).toEqual(['delivered', 'sent']);

      net.open.delete(BOB);
      messaging.feature.onChannelClose?.(BOB, net.context);
      expect([status(confirmed), status(lost)]).toEqual(['delivered', 'queued']);

      net.sent.length = 0;
      net.open.add(BOB);
      await openSequence(messaging.feature, net.context);
      expect(net.sentOf('chat').map((m) => (m.message as ChatMessage).id)).toEqual([lost.id]);
      expect(status(lost)).toBe('sent');
    });
  });

  describe('a channel that throws on send', () => {
    const status = (store: MessageStore, id: string) =>
      store.displayStatus(store.getMessage(id) as ChatMessage, LOCAL);

    it('gives a new message no sent mark', async () => {
      const { channel, contextOf, refuseAfter } = channelToBob();
      const { actions, store } = await started({}, contextOf);
      refuseAfter(0);
      const message = (await actions.sendChatMessage(BOB, 'hello')) as ChatMessage;
      expect(channel.send).toHaveBeenCalledOnce();
      expect(status(store, message.id)).toBe('queued');
      expect(warn).toHaveBeenCalledWith(
        '[webrtc]',
        `send threw for ${BOB.slice(0, 8)}...:`,
        expect.any(Error),
      );
    });

    it('stops the flush at the first refused message and marks only those taken', async () => {
      const { channel, contextOf, refuseAfter } = channelToBob();
      const { actions, store, messaging, context } = await started({}, contextOf);
      refuseAfter(0);
      const ids: string[] = [];
      for (const text of ['one', 'two', 'three']) {
        ids.push(((await actions.sendChatMessage(BOB, text)) as ChatMessage).id);
      }
      channel.send.mockClear();
      refuseAfter(2); // presence and the first message
      await openSequence(messaging.feature, context);
      const types = channel.send.mock.calls.map(
        ([text]) => (JSON.parse(text) as { type: string }).type,
      );
      expect(types).toEqual(['presence', 'chat', 'chat']);
      expect(ids.map((id) => status(store, id))).toEqual(['sent', 'queued', 'queued']);
      expect(warn).toHaveBeenCalledWith('[webrtc]', 'failed to flush queued message');
    });
  });

  describe('read receipts', () => {
    async function withReceived(count: number) {
      const fixture = await started();
      for (let i = 0; i < count; i += 1) {
        await fixture.receive(BOB, chat({ id: `01R${String(i).padStart(6, '0')}` }));
      }
      fixture.net.open.add(BOB);
      return fixture;
    }

    it('lists only IDs not yet reported, at most 1000 per message', async () => {
      const { actions, net, receive } = await withReceived(1_001);
      actions.markConversationSeen(BOB);
      const lists = net.sentOf('message-read').map((m) => (m.messageIds as string[]).length);
      expect(lists).toEqual([1000, 1]);
      await receive(BOB, chat({ id: '01S0' }));
      actions.markConversationSeen(BOB);
      expect(net.sentOf('message-read').at(-1)).toEqual({
        type: 'message-read',
        messageIds: ['01S0'],
      });
    });

    it('sends nothing and keeps the unread count while the window is not seen', async () => {
      let seen = false;
      const fixture = await started({ isWindowSeen: () => seen });
      await fixture.receive(BOB, chat());
      fixture.net.open.add(BOB);
      fixture.actions.markConversationSeen(BOB);
      expect(fixture.net.sentOf('message-read')).toEqual([]);
      expect(fixture.store.unreadCounts().get(BOB)).toBe(1);
      seen = true;
      fixture.actions.markConversationSeen(BOB);
      expect(fixture.net.sentOf('message-read')).toHaveLength(1);
      expect(fixture.store.unreadCounts().has(BOB)).toBe(false);
    });
  });

  it('tells every open session when the local user goes away and comes back', async () => {
    vi.useFakeTimers();
    const { net } = await started();
    net.open.add(BOB);
    net.open.add(CAROL);
    await vi.advanceTimersByTimeAsync(330_000);
    window.dispatchEvent(new Event('mousedown'));
    expect(net.sent).toEqual([
      { peerId: BOB, message: { type: 'presence', status: 'away' } },
      { peerId: CAROL, message: { type: 'presence', status: 'away' } },
      { peerId: BOB, message: { type: 'presence', status: 'online' } },
      { peerId: CAROL, message: { type: 'presence', status: 'online' } },
    ]);
  });

  it('shows the local ID online only while the network map lists another device of it', async () => {
    let listed = false;
    const { actions } = await started({ isOnNetworkMap: () => listed });
    expect(actions.getPeerPresence(LOCAL)).toBe('offline');
    listed = true;
    expect(actions.getPeerPresence(LOCAL)).toBe('online');
    expect(actions.getPeerPresence(BOB)).toBe('offline');
  });

  it('forgets a peer’s presence and typing when its channel closes', async () => {
    const { receive, actions, net, messaging } = await started();
    net.open.add(BOB);
    await receive(BOB, { type: 'presence', status: 'away', isBot: true });
    await receive(BOB, { type: 'typing', isTyping: true });
    expect(actions.getPeerPresence(BOB)).toBe('away');
    expect(actions.isBot(BOB)).toBe(true);
    expect(actions.typingPeerIds()).toEqual(new Set([BOB]));
    net.open.delete(BOB);
    messaging.feature.onChannelClose?.(BOB, net.context);
    expect(actions.getPeerPresence(BOB)).toBe('offline');
    expect(actions.typingPeerIds()).toEqual(new Set());
  });
});

describe('notifying a received chat', () => {
  const GROUP = '9'.repeat(32);
  let warn: MockInstance<Console['warn']>;

  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  afterEach(() => {
    for (const feature of running.splice(0)) feature.stop?.();
    setTransport(null);
  });

  /** Bob's key is pinned; the group is held, opened by `openBody`. */
  async function receiving(
    decrypt: () => unknown,
    openBody: (groupId: string, body: string) => Promise<string | undefined>,
  ) {
    const notifyNewMessage = vi.fn();
    const playMessageSound = vi.fn();
    const setup = await started({
      keyOf: (peerId) => (peerId === BOB ? BOB_KEY : undefined),
      groups: { isGroup: (id) => id === GROUP, admits: () => true, openBody },
      notifyNewMessage,
      playMessageSound,
    });
    core().answer('decrypt_from_peer', decrypt);
    return { ...setup, notifyNewMessage, playMessageSound };
  }

  const opens = () => 'opened text';
  const fails = () => {
    throw new Error('decryption failed');
  };

  it.each([
    ['a plain direct body as it came', {}, opens, 'hello', BOB, false],
    ['an opened direct body', { encrypted: true, body: 'ab' }, opens, 'opened text', BOB, false],
    [
      'the placeholder when the direct body does not open',
      { encrypted: true, body: 'ab' },
      fails,
      'New encrypted message',
      BOB,
      true,
    ],
    [
      'the placeholder from a sender whose key is unknown',
      { encrypted: true, body: 'ab', senderPeerId: CAROL },
      opens,
      'New encrypted message',
      CAROL,
      false,
    ],
    [
      'an opened group body, tagged by the group',
      { encrypted: true, body: 'ab', recipientPeerId: GROUP },
      fails,
      'group text',
      GROUP,
      false,
    ],
    [
      'the placeholder when no group key opens it',
      { encrypted: true, body: 'cd', recipientPeerId: GROUP },
      fails,
      'New encrypted message',
      GROUP,
      true,
    ],
  ])('announces %s', async (_name, fields, decrypt, body, conversation, warned) => {
    const openBody = async (_group: string, sealed: string) =>
      sealed === 'ab' ? 'group text' : undefined;
    const { receive, notifyNewMessage, playMessageSound } = await receiving(decrypt, openBody);
    const from = 'senderPeerId' in fields ? fields.senderPeerId : BOB;
    await receive(from, chat(fields));
    await vi.waitFor(() => expect(notifyNewMessage).toHaveBeenCalledOnce());
    expect(notifyNewMessage).toHaveBeenCalledWith('Bob', body, conversation);
    expect(playMessageSound).toHaveBeenCalledOnce();
    const decryptWarned = warn.mock.calls.some(
      (call) => call[1] === 'failed to decrypt for notification',
    );
    expect(decryptWarned).toBe(warned);
  });

  it.each([
    ['a plain direct body', {}, 'hello'],
    ['an opened direct body', { encrypted: true, body: 'ab' }, 'opened text'],
    ['an opened group body', { encrypted: true, body: 'ab', recipientPeerId: GROUP }, 'group text'],
  ])('indexes %s for search with no notification wired', async (_name, fields, text) => {
    await started({
      keyOf: (peerId) => (peerId === BOB ? BOB_KEY : undefined),
      groups: {
        isGroup: (id) => id === GROUP,
        admits: () => true,
        openBody: async () => 'group text',
      },
    }).then(async ({ receive }) => {
      const fake = core().answer('decrypt_from_peer', opens);
      await receive(BOB, chat(fields));
      await vi.waitFor(() =>
        expect(fake.calls.find((call) => call.command === 'db_index_message')?.args).toEqual({
          message: {
            messageId: '01HCHAT0000000000000000001',
            plaintextBody: text,
            senderName: 'Bob',
            timestamp: 1_700_000_000_000,
          },
        }),
      );
    });
  });

  it('announces nothing for a message it already holds', async () => {
    const { receive, notifyNewMessage, playMessageSound } = await receiving(opens, async () => '');
    await receive(BOB, chat());
    await receive(BOB, chat());
    await settle();
    expect(notifyNewMessage).toHaveBeenCalledOnce();
    expect(playMessageSound).toHaveBeenCalledOnce();
  });
});
