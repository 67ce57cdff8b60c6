import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport, type ChatMessageRow } from '../lib/bridge';
import type { ChatMessage } from '../messaging/chatMessage';
import { FakeCore } from '../test/fakeCore';
import { row as storedRow } from '../test/fakeMessaging';
import { createSearchActions } from './searchActions';

const LOCAL = 'l'.repeat(64);
const BOB = 'b'.repeat(64);
const GROUP = 'g1';

function row(id: string, senderPeerId: string, recipientPeerId: string): ChatMessageRow {
  return storedRow({ id, senderPeerId, senderName: '', recipientPeerId, body: 'x', timestamp: 5 });
}

const held = new Map<string, ChatMessage>([
  ['m1', { ...row('m1', BOB, LOCAL), replyTo: undefined }],
]);

function actions() {
  return createSearchActions({
    getMessage: (id) => held.get(id),
    isGroup: (id) => id === GROUP,
    localPeerId: () => LOCAL,
  });
}

const result = (messageId: string) => ({ messageId, snippet: '', senderName: '', timestamp: 5 });

describe('search actions', () => {
  afterEach(() => setTransport(null));

  it('sends the built query and names each hit’s conversation, reading rows not held', async () => {
    const core = new FakeCore({
      db_search_messages: [result('m1'), result('m2'), result('gone'), result('m3')],
      db_get_messages_by_ids: [row('m2', LOCAL, BOB), row('m3', BOB, GROUP)],
    });
    const hits = await actions().search("don't stop", 20);
    expect(core.calls[0]).toEqual({
      command: 'db_search_messages',
      args: { query: `"don't" "stop"*`, limit: 20 },
    });
    expect(core.calls[1]?.args).toEqual({ ids: ['m2', 'gone', 'm3'] });
    expect(hits.map((hit) => [hit.messageId, hit.conversation])).toEqual([
      ['m1', { kind: 'direct', id: BOB }],
      ['m2', { kind: 'direct', id: BOB }],
      ['m3', { kind: 'group', id: GROUP }],
    ]);
  });

  it('asks nothing for blank text, and nothing more when every hit is held', async () => {
    const core = new FakeCore({ db_search_messages: [result('m1')] });
    expect(await actions().search('  ', 20)).toEqual([]);
    expect(core.commands).toEqual([]);
    await actions().search('hi', 20);
    expect(core.commands).toEqual(['db_search_messages']);
  });

  it('logs a failed prune and goes on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    new FakeCore({
      db_prune_search_index: () => {
        throw new Error('prune search index failed: disk I/O error');
      },
    });
    await expect(actions().pruneIndex()).resolves.toBeUndefined();
    expect(warn.mock.calls.some((call) => call.includes('failed to prune the search index:'))).toBe(
      true,
    );
  });
});
