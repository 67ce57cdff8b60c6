import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../lib/bridge';
import { metrics } from '../lib/metrics';
import { coreFails, deferred, FakeCore } from '../test/fakeCore';
import { BOB, CAROL, LOCAL, row } from '../test/fakeMessaging';
import { conversationKey } from './conversationKey';
import { MessageStore, type ChatMessage } from './messageStore';

const message = (fields: Partial<ChatMessage> = {}): ChatMessage => {
  const {
    replyTo: _r,
    edited: _e,
    editedAt: _a,
    deliveryStatus: _d,
    expiresAt: _x,
    ...base
  } = row();
  return { ...base, ...fields };
};

/** Lets every pending promise chain run. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function emptyCore(rows = [row()].slice(0, 0)) {
  return new FakeCore({
    db_add_message: true,
    db_mark_delivered: null,
    db_mark_delivered_batch: null,
    db_edit_message: null,
    db_delete_single_message: null,
    db_index_message: null,
    db_prune_deleted_ids: 0,
    db_get_deleted_message_ids: [],
    db_get_all_messages: rows,
    db_get_all_reactions: [],
  });
}

describe('MessageStore', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  afterEach(() => {
    setTransport(null);
    vi.useRealTimers();
  });

  it('keeps every conversation in ID order whatever order messages arrive in', () => {
    emptyCore();
    const store = new MessageStore();
    for (const id of ['01C', '01A', '01D', '01B']) store.addMessage(message({ id }));
    store.addMessage(message({ id: '01AA', senderPeerId: LOCAL, recipientPeerId: CAROL }));
    expect(store.getConversation(LOCAL, BOB).map((m) => m.id)).toEqual([
      '01A',
      '01B',
      '01C',
      '01D',
    ]);
    expect(store.getConversation(CAROL, LOCAL).map((m) => m.id)).toEqual(['01AA']);
    expect(store.allMessages().map((m) => m.id)).toEqual(['01A', '01AA', '01B', '01C', '01D']);
  });

  it('answers false for a cached ID (counted duplicate) and for a deleted one', () => {
    emptyCore();
    const store = new MessageStore();
    const before = metrics.get('messages.duplicate');
    expect(store.addMessage(message({ id: '01A' }))).toBe(true);
    expect(store.addMessage(message({ id: '01A' }))).toBe(false);
    expect(metrics.get('messages.duplicate')).toBe(before + 1);
    store.deleteMessage('01A');
    expect(store.addMessage(message({ id: '01A' }))).toBe(false);
    expect(store.getMessage('01A')).toBeUndefined();
  });

  it.each<[string, (store: MessageStore) => void, boolean]>([
    ['a sent mark', (store) => store.markSent('01A'), false],
    ['a delivered mark', (store) => store.markDelivered(['01A']), false],
    [
      'a message in another conversation',
      (store) => store.addMessage(message({ id: '01B', recipientPeerId: CAROL })),
      false,
    ],
    ['a new message', (store) => store.addMessage(message({ id: '01C' })), true],
    ['an edit', (store) => store.editMessage('01A', 'changed'), true],
    ['a deletion', (store) => store.deleteMessage('01A'), true],
  ])('serves one conversation copy until the conversation changes: %s', (_, change, replaced) => {
    emptyCore();
    const store = new MessageStore();
    store.addMessage(message({ id: '01A' }));
    const first = store.getConversation(LOCAL, BOB);
    expect(store.getConversation(BOB, LOCAL)).toBe(first);
    change(store);
    const after = store.getConversation(LOCAL, BOB);
    expect(after !== first).toBe(replaced);
    expect(after.map((m) => m.id)).toEqual(
      store
        .allMessages()
        .filter((m) => m.recipientPeerId !== CAROL)
        .map((m) => m.id),
    );
    if (replaced) expect(after).not.toEqual(first);
  });

  it('names a peer by its newest cached message that carries a name, and forgets a deleted one', () => {
    emptyCore();
    const store = new MessageStore();
    store.addMessage(message({ id: '01A', senderName: 'Robert' }));
    store.addMessage(message({ id: '01C', senderName: 'Bob' }));
    store.addMessage(message({ id: '01D', senderName: '' }));
    store.addMessage(message({ id: '01E', senderPeerId: CAROL, senderName: 'Carol' }));
    expect(store.newestSenderName(BOB)).toBe('Bob');
    store.deleteMessage('01C');
    expect(store.newestSenderName(BOB)).toBe('Robert');
    expect(store.newestSenderName(LOCAL)).toBeUndefined();
  });

  describe('display status', () => {
    const own = { senderPeerId: LOCAL, recipientPeerId: BOB };
    it.each([
      ['a peer’s message', { senderPeerId: BOB, recipientPeerId: LOCAL }, [], null],
      ['an own message without marks', own, [], 'queued'],
      ['a sent one', own, ['sent'], 'sent'],
      ['a delivered one', own, ['delivered'], 'delivered'],
      ['a read one', own, ['read'], 'read'],
      ['a failed one, whatever else', own, ['read', 'failed'], 'failed'],
      ['a note to self without the sent mark', { ...own, recipientPeerId: LOCAL }, [], null],
      ['a note to self with it', { ...own, recipientPeerId: LOCAL }, ['sent'], 'sent'],
    ] as const)('%s', (_name, fields, marks, status) => {
      emptyCore();
      const store = new MessageStore();
      const m = message({ id: '01A', ...fields });
      store.addMessage(m);
      for (const mark of marks) {
        if (mark === 'sent') store.markSent(m.id);
        if (mark === 'delivered') store.markDelivered([m.id]);
        if (mark === 'read') store.markRead([m.id]);
        if (mark === 'failed') store.markFailed(m.id);
      }
      expect(store.displayStatus(m, LOCAL)).toBe(status);
    });
  });

  it('writes a delivered mark once however often it comes', async () => {
    const core = emptyCore();
    const store = new MessageStore();
    store.addMessage(message({ id: '01A', senderPeerId: LOCAL, recipientPeerId: BOB }));
    store.markDelivered(['01A', 'unknown']);
    store.markDelivered(['01A']);
    await settle();
    expect(core.calls.filter((c) => c.command === 'db_mark_delivered_batch')).toEqual([
      { command: 'db_mark_delivered_batch', args: { ids: ['01A'], status: 2 } },
    ]);
  });

  describe('write order', () => {
    it('holds a row’s mark, edit and deletion until the core has answered its insert', async () => {
      const insert = deferred<boolean>();
      const edit = deferred<null>();
      const core = emptyCore()
        .answer('db_add_message', () => insert.promise)
        .answer('db_edit_message', () => edit.promise);
      const store = new MessageStore();
      store.addMessage(message({ id: '01A', senderPeerId: LOCAL, recipientPeerId: BOB }));
      store.markSent('01A');
      store.editMessage('01A', 'changed');
      store.deleteMessage('01A');
      await settle();
      expect(core.commands).toEqual(['db_add_message']);
      insert.resolve(true);
      await settle();
      expect(core.commands).toEqual([
        'db_add_message',
        'db_index_message',
        'db_mark_delivered',
        'db_edit_message',
      ]);
      // The core answers the edit last; the deletion still waits for it.
      edit.resolve(null);
      await settle();
      expect(core.commands.at(-1)).toBe('db_delete_single_message');
    });

    it('keeps other rows’ writes independent', async () => {
      const insert = deferred<boolean>();
      const core = emptyCore().answer('db_add_message', (args: Record<string, unknown>) =>
        (args as { message: ChatMessage }).message.id === '01A' ? insert.promise : true,
      );
      const store = new MessageStore();
      store.addMessage(message({ id: '01A' }));
      store.addMessage(message({ id: '01B' }));
      store.markRead(['01B']);
      await settle();
      expect(core.commands).toContain('db_mark_delivered_batch');
      store.markRead(['01A']);
      await settle();
      expect(core.commands.filter((c) => c === 'db_mark_delivered_batch')).toHaveLength(1);
      insert.resolve(true);
      await settle();
      expect(core.commands.filter((c) => c === 'db_mark_delivered_batch')).toHaveLength(2);
    });

    it('retries a refused insert twice, then marks the message failed; its mark waits', async () => {
      const core = emptyCore().answer('db_add_message', coreFails('database is locked'));
      const store = new MessageStore({ retryDelayMs: 1 });
      const before = metrics.get('messages.persist_failed');
      const m = message({ id: '01A', senderPeerId: LOCAL, recipientPeerId: BOB });
      store.addMessage(m);
      store.markSent('01A');
      await expect(store.whenStored('01A')).resolves.toBe('failed');
      await settle();
      expect(core.commands.filter((c) => c !== 'db_index_message')).toEqual([
        'db_add_message',
        'db_add_message',
        'db_add_message',
        'db_mark_delivered',
      ]);
      expect(metrics.get('messages.persist_failed')).toBe(before + 1);
      expect(store.displayStatus(m, LOCAL)).toBe('failed');
      expect(console.error).toHaveBeenCalledWith(
        '[db]',
        'failed to persist message after 3 attempts:',
        expect.anything(),
      );
    });

    it('answers how each insert ended: a new row, a held row, or none', async () => {
      emptyCore().answer(
        'db_add_message',
        (args: Record<string, unknown>) => (args as { message: ChatMessage }).message.id === '01A',
      );
      const store = new MessageStore();
      store.addMessage(message({ id: '01A' }));
      store.addMessage(message({ id: '01B' }));
      await expect(store.whenStored('01A')).resolves.toBe('inserted');
      await expect(store.whenStored('01B')).resolves.toBe('present');
      await expect(store.whenStored('01A')).resolves.toBe('present');
      await expect(store.whenStored('nope')).resolves.toBeNull();
    });
  });

  describe('loading', () => {
    const GROUP = '01GROUP0000000000000000000';
    it('gives loaded rows their marks and asks for the newest 50,000 only', async () => {
      const core = emptyCore([
        row({ id: '01A', senderPeerId: LOCAL, recipientPeerId: BOB, deliveryStatus: 1 }),
        row({ id: '01B', senderPeerId: LOCAL, recipientPeerId: BOB, deliveryStatus: 3 }),
        row({ id: '01C', senderPeerId: LOCAL, recipientPeerId: BOB, deliveryStatus: 0 }),
      ]);
      const store = new MessageStore();
      await store.loadMessages();
      expect(core.calls.find((c) => c.command === 'db_get_all_messages')?.args).toEqual({
        limit: 50_000,
      });
      const status = (id: string) =>
        store.displayStatus(store.getMessage(id) as ChatMessage, LOCAL);
      expect(['01A', '01B', '01C'].map(status)).toEqual(['sent', 'read', 'queued']);
      store.stopExpirySweep();
    });

    it('skips deleted IDs and still loads reactions and starts the sweep when reads fail', async () => {
      vi.useFakeTimers();
      const now = Date.now();
      emptyCore([row({ id: '01A' }), row({ id: '01B', expiresAt: now + 5_000 })])
        .answer('db_get_deleted_message_ids', ['01A'])
        .answer('db_get_all_reactions', [{ messageId: '01B', emoji: '👍', peerId: BOB }]);
      const store = new MessageStore();
      await store.loadMessages();
      expect(store.getMessage('01A')).toBeUndefined();
      expect(store.hasReacted('01B', '👍', BOB)).toBe(true);
      await vi.advanceTimersByTimeAsync(10_000);
      expect(store.getMessage('01B')).toBeUndefined();
      store.stopExpirySweep();
    });

    it('reads the page older than the oldest cached message of a conversation', async () => {
      const core = emptyCore().answer('db_get_messages_before', [
        row({ id: '01A' }),
        row({ id: '01B' }),
      ]);
      const store = new MessageStore();
      store.addMessage(message({ id: '01C' }));
      await expect(store.loadOlder(LOCAL, BOB, 2)).resolves.toBe(true);
      expect(core.calls.find((c) => c.command === 'db_get_messages_before')?.args).toEqual({
        peerId1: LOCAL,
        peerId2: BOB,
        beforeId: '01C',
        limit: 2,
      });
      expect(store.getConversation(LOCAL, BOB).map((m) => m.id)).toEqual(['01A', '01B', '01C']);
    });

    // A page of twelve: more than are inserted one by one, so the rows are merged in. Rows go
    // to bob, carol and a group in turn; the cached messages are bob's.
    const page = [
      '01B',
      '01D',
      '01F',
      '01H',
      '01J',
      '01K',
      '01M',
      '01N',
      '01P',
      '01Q',
      '01R',
      '01S',
    ];
    const cached = ['01A', '01E', '01L', '01Z'];
    const toWhom = (id: string) => [BOB, CAROL, GROUP][page.indexOf(id) % 3]!;
    const pageRow = (id: string) =>
      toWhom(id) === CAROL
        ? row({ id, senderPeerId: CAROL })
        : row({ id, senderPeerId: BOB, recipientPeerId: toWhom(id) === GROUP ? GROUP : LOCAL });
    it.each<[string, (store: MessageStore) => Promise<unknown>, string, readonly string[]]>([
      ['a start-up load', (store) => store.loadMessages(), 'db_get_all_messages', page],
      [
        'a start-up load out of order',
        (store) => store.loadMessages(),
        'db_get_all_messages',
        [...page].reverse(),
      ],
      ['a catch-up', (store) => store.loadNewMessages(), 'db_get_messages_since', page],
    ])(
      'files the rows of %s in ID order among the cached ones, in every list',
      async (_, load, command, ids) => {
        emptyCore().answer(command, ids.map(pageRow));
        const store = new MessageStore({ isGroup: (id) => id === GROUP });
        for (const id of cached) store.addMessage(message({ id }));
        await load(store);
        store.stopExpirySweep();
        const idsOf = (list: readonly ChatMessage[]) => list.map((m) => m.id);
        const sent = (to: string) => page.filter((id) => toWhom(id) === to);
        expect(idsOf(store.allMessages())).toEqual([...page, ...cached].sort());
        expect(idsOf(store.getConversation(LOCAL, BOB))).toEqual([...sent(BOB), ...cached].sort());
        expect(idsOf(store.getConversation(LOCAL, CAROL))).toEqual(sent(CAROL));
        expect(idsOf(store.getGroupConversation(GROUP))).toEqual(sent(GROUP));
      },
    );

    it("reads a group's older page by its group ID and files it under the group", async () => {
      const GROUP = '01GROUP0000000000000000000';
      const core = emptyCore().answer('db_get_messages_before', [
        row({ id: '01A', recipientPeerId: GROUP }),
      ]);
      const store = new MessageStore({ isGroup: (id) => id === GROUP });
      store.addMessage(message({ id: '01C', recipientPeerId: GROUP }));
      await expect(store.loadOlderInGroup(LOCAL, GROUP, 2)).resolves.toBe(false);
      expect(core.calls.find((c) => c.command === 'db_get_messages_before')?.args).toEqual({
        peerId1: LOCAL,
        groupId: GROUP,
        beforeId: '01C',
        limit: 2,
      });
      expect(store.getGroupConversation(GROUP).map((m) => m.id)).toEqual(['01A', '01C']);
    });
  });

  describe('eviction', () => {
    const manyRows = (count: number, peer = BOB) =>
      Array.from({ length: count }, (_, i) =>
        row({ id: `01M${String(i).padStart(8, '0')}`, senderPeerId: peer }),
      );

    it('evicts exactly the oldest message from 50,001; adding it back counts as new', async () => {
      const rows = manyRows(50_001);
      emptyCore(rows);
      const idle: (() => void)[] = [];
      const store = new MessageStore({ scheduleIdle: (task) => idle.push(task) });
      await store.loadMessages();
      store.stopExpirySweep();
      expect(idle).toHaveLength(1);
      idle[0]?.();
      expect(store.allMessages()).toHaveLength(50_000);
      expect(store.getMessage(rows[0]?.id ?? '')).toBeUndefined();
      expect(store.getMessage(rows[1]?.id ?? '')).toBeDefined();
      expect(console.log).toHaveBeenCalledWith(
        '[db]',
        'evicted 1 oldest messages from memory cache',
      );
      expect(store.addMessage(message({ id: rows[0]?.id ?? '' }))).toBe(true);
    });

    it('spares the open conversation and takes the next oldest instead', async () => {
      const carol = row({ id: '01A0', senderPeerId: CAROL });
      emptyCore([carol, ...manyRows(50_000)]);
      const idle: (() => void)[] = [];
      const store = new MessageStore({ scheduleIdle: (task) => idle.push(task) });
      store.setOpenConversation(conversationKey(LOCAL, CAROL));
      await store.loadMessages();
      store.stopExpirySweep();
      idle[0]?.();
      expect(store.getMessage('01A0')).toBeDefined();
      expect(store.allMessages()).toHaveLength(50_000);
      expect(store.getConversation(LOCAL, BOB)).toHaveLength(49_999);
    });
  });

  it('removes a deleted message from every structure, its reactions included', () => {
    emptyCore().answer('db_add_reaction', null);
    const store = new MessageStore();
    store.addMessage(message({ id: '01A' }));
    store.addReaction('01A', '👍', LOCAL);
    expect(store.deleteMessage('01A')).toBe(true);
    expect(store.reactionsOf('01A')).toBeNull();
    expect(store.getConversation(LOCAL, BOB)).toEqual([]);
    expect(store.deleteMessage('01A')).toBe(false);
  });

  it('opens sealed bodies once, serves them from the cache, and leaves what fails sealed', async () => {
    const core = emptyCore().answer('decrypt_from_peer', (args: Record<string, unknown>) =>
      args.ciphertextHex === 'bad'
        ? Promise.reject(new Error('tag'))
        : `open(${String(args.ciphertextHex)})`,
    );
    const store = new MessageStore();
    store.addMessage(message({ id: '01A', body: 'aa', encrypted: true }));
    store.addMessage(message({ id: '01B', body: 'bad', encrypted: true }));
    store.addMessage(message({ id: '01C', body: 'plain' }));
    const keyOf = (peerId: string) => (peerId === BOB ? 'e'.repeat(64) : undefined);
    const first = await store.decryptConversation(LOCAL, BOB, keyOf);
    expect(first.map((m) => m.body)).toEqual(['open(aa)', 'bad', 'plain']);
    expect(console.warn).toHaveBeenCalledWith('[crypto]', 'failed to decrypt message');
    await store.decryptConversation(LOCAL, BOB, keyOf);
    const opened = core.calls.filter((c) => c.command === 'decrypt_from_peer');
    expect(opened.map((c) => c.args.ciphertextHex)).toEqual(['aa', 'bad', 'bad']);
    expect(store.getMessage('01A')?.body).toBe('aa');
  });

  describe('following the replication feed', () => {
    /** A store holding three rows, whose core then holds `stored` for the touched IDs. */
    async function following(stored: ReturnType<typeof row>[], held = [row(), row(), row()]) {
      const core = emptyCore(held);
      const store = new MessageStore({ scheduleIdle: () => {} });
      await store.loadMessages();
      store.stopExpirySweep();
      core.answer('db_get_messages_by_ids', ({ ids }: { ids: string[] }) =>
        stored.filter((r) => ids.includes(r.id)),
      );
      return { core, store, held };
    }

    it('takes in new rows at their place, edits, marks and deletions of the touched rows', async () => {
      const held = [row({ deliveryStatus: 1 }), row(), row()];
      const older = row({ id: held[1]!.id.replace(/.$/, '0') + '5' });
      const read = row({ deliveryStatus: 3 });
      const { core, store } = await following(
        [
          older,
          read,
          { ...held[0]!, deliveryStatus: 3 },
          { ...held[1]!, body: 'changed', edited: true, editedAt: 9 },
        ],
        held,
      );
      const written = vi.fn();
      store.onRowsWritten(written);
      const taken = await store.followFeed(
        [older.id, read.id, held[0]!.id, held[1]!.id, held[2]!.id],
        LOCAL,
      );
      expect(taken).toBe(2);
      // Only what no device reported read counts as unread.
      expect(store.unreadCounts().get(BOB)).toBe(1);
      expect(store.allMessages().map((m) => m.id)).toEqual(
        [held[0]!.id, held[1]!.id, older.id, read.id].sort(),
      );
      expect(store.getMessage(held[1]!.id)).toMatchObject({ body: 'changed', edited: true });
      expect(store.hasReadMark(held[0]!.id)).toBe(true);
      // The row the feed removed is gone, and stays gone.
      expect(store.isDeleted(held[2]!.id)).toBe(true);
      expect(store.addMessage(message({ id: held[2]!.id }))).toBe(false);
      await settle();
      expect(core.calls.filter((c) => c.command === 'db_delete_single_message')).toEqual([
        { command: 'db_delete_single_message', args: { id: held[2]!.id } },
      ]);
      // Recording the deletion changes no row: nothing for a push to announce.
      expect(written).not.toHaveBeenCalled();
    });

    it('marks a row again when the feed brought it a lower delivery level', async () => {
      const held = [row({ senderPeerId: LOCAL, recipientPeerId: BOB, deliveryStatus: 3 })];
      const { core, store } = await following([{ ...held[0]!, deliveryStatus: 2 }], held);
      await store.followFeed([held[0]!.id]);
      await settle();
      expect(store.hasReadMark(held[0]!.id)).toBe(true);
      expect(core.calls.filter((c) => c.command === 'db_mark_delivered_batch')).toEqual([
        { command: 'db_mark_delivered_batch', args: { ids: [held[0]!.id], status: 3 } },
      ]);
    });

    it('reads a row only after its own insert here has reached the core', async () => {
      const stored: ReturnType<typeof row>[] = [];
      const { core, store } = await following(stored);
      const pending = deferred<void>();
      const fresh = message({ id: '01Z' });
      core.answer('db_add_message', async () => {
        await pending.promise;
        stored.push(row({ ...fresh, deliveryStatus: 0 }));
        return true;
      });
      store.addMessage(fresh);
      const followed = store.followFeed([fresh.id]);
      pending.resolve();
      await followed;
      expect(store.getMessage(fresh.id)).toBeDefined();
      expect(store.isDeleted(fresh.id)).toBe(false);
    });

    it('leaves out a row older than a conversation it holds only partly', async () => {
      const core = emptyCore([]);
      core.answer('db_get_all_messages', () => Array.from({ length: 50_000 }, () => row()));
      const store = new MessageStore({ scheduleIdle: () => {} });
      await store.loadMessages();
      store.stopExpirySweep();
      const old = row({ id: '00AAAAAAAAAAAAAAAAAAAAAAAA' });
      const newer = row({ id: '01ZZZZZZZZZZZZZZZZZZZZZZZZ' });
      core.answer('db_get_messages_by_ids', () => [old, newer]);
      expect(await store.followFeed([old.id, newer.id])).toBe(1);
      expect(store.getMessage(old.id)).toBeUndefined();
      expect(store.getMessage(newer.id)).toBeDefined();
    });
  });
});
