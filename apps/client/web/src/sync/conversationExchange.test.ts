import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../lib/bridge';
import { metrics } from '../lib/metrics';
import { MessageStore, type ChatMessage } from '../messaging/messageStore';
import { FakeCore } from '../test/fakeCore';
import { BOB, CAROL, FakeMessagingContext, LOCAL } from '../test/fakeMessaging';
import { ConversationExchange } from './conversationExchange';
import { SyncFeature } from './syncFeature';

const SHARED = '01J0000000000000000000GRP1';
const OTHER = '01J0000000000000000000GRP2';
const DAVE = 'd'.repeat(64);

let counter = 0;
function message(sender: string, recipient: string, body = 'hi'): ChatMessage {
  counter += 1;
  return {
    id: `01J${String(counter).padStart(23, '0')}`,
    senderPeerId: sender,
    senderName: '',
    recipientPeerId: recipient,
    body,
    timestamp: 1_700_000_000_000 + counter,
    encrypted: false,
    messageType: 'text',
  };
}

/** The local peer with Bob open; SHARED has both (and Carol), OTHER only this side and Dave. */
/** A peer's one device, as a session address. */
const device = (peerId: string) => ({ peerId, deviceId: '' });

function fixture() {
  new FakeCore({ db_add_message: true, db_index_message: null });
  const groups: Record<string, string[]> = {
    [SHARED]: [LOCAL, BOB, CAROL],
    [OTHER]: [LOCAL, DAVE],
  };
  const store = new MessageStore({ isGroup: (id) => id in groups, scheduleIdle: () => {} });
  const shared = {
    sharedGroupIds: (a: string, b: string) =>
      Object.keys(groups).filter((id) => groups[id]!.includes(a) && groups[id]!.includes(b)),
    isGroupMember: (id: string, peer: string) => groups[id]?.includes(peer) ?? false,
  };
  const net = new FakeMessagingContext();
  net.open.add(BOB);
  return { store, net, exchange: new ConversationExchange(store, shared), shared };
}

describe('ConversationExchange', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  afterEach(() => {
    setTransport(null);
  });

  it('asks with the IDs of the direct conversation and of the shared groups only', () => {
    const { store, net, exchange } = fixture();
    const direct = message(BOB, LOCAL);
    const inShared = message(CAROL, SHARED);
    store.addMessage(direct);
    store.addMessage(message(CAROL, LOCAL));
    store.addMessage(inShared);
    store.addMessage(message(DAVE, OTHER));
    exchange.sendRequest(net.context, device(BOB));
    expect(net.sentOf('sync-request')).toEqual([
      { type: 'sync-request', conversationWith: LOCAL, knownIds: [direct.id, inShared.id] },
    ]);
  });

  it('lists only the newest 5000 IDs from sinceId, and the answer then holds nothing older', async () => {
    const { store, net, exchange } = fixture();
    const held = Array.from({ length: 5003 }, () => message(BOB, LOCAL));
    for (const m of held) store.addMessage(m);
    exchange.sendRequest(net.context, device(BOB));
    const knownIds = net.sentOf('sync-request')[0]?.knownIds as string[];
    expect(knownIds).toHaveLength(5000);
    expect(knownIds).not.toContain(held[2]!.id);
    expect(knownIds).toContain(held[3]!.id);
    const sinceId = net.sentOf('sync-request')[0]?.sinceId as string;
    expect(sinceId).toBe(held[3]!.id);

    // Bob answers: the three oldest lie below sinceId, one newer is missing.
    const bob = fixture();
    for (const m of held) bob.store.addMessage(m);
    const newer = message(LOCAL, BOB);
    bob.store.addMessage(newer);
    const asBob = new FakeMessagingContext(BOB);
    asBob.open.add(LOCAL);
    await bob.exchange.answer(asBob.context, device(LOCAL), {
      type: 'sync-request',
      conversationWith: LOCAL,
      knownIds,
      sinceId,
    });
    expect(asBob.sentOf('sync-response').flatMap((r) => r.messages as ChatMessage[])).toEqual([
      newer,
    ]);
  });

  it('answers what the requester lacks in batches within the entry and size bounds', async () => {
    const { store, net, exchange } = fixture();
    const long = 'x'.repeat(5000);
    const missing = Array.from({ length: 2300 }, (_, i) =>
      message(i % 2 ? BOB : LOCAL, i % 2 ? LOCAL : BOB, i < 200 ? long : 'short'),
    );
    for (const m of missing) store.addMessage(m);
    store.addMessage(message(DAVE, OTHER));
    // A file offer's record stays with the side that made it.
    store.addMessage({ ...message(LOCAL, BOB), messageType: 'file-offer' });
    const request = { type: 'sync-request', conversationWith: BOB, knownIds: [] } as const;
    const answered = exchange.answer(net.context, device(BOB), { ...request, knownIds: [] });
    // A second request while the first answer is still going out is dropped.
    const rateLimited = metrics.get('webrtc.rate_limited');
    await exchange.answer(net.context, device(BOB), { ...request, knownIds: [] });
    expect(metrics.get('webrtc.rate_limited')).toBe(rateLimited + 1);
    await answered;
    const responses = net.sentOf('sync-response');
    expect(responses.flatMap((r) => r.messages as ChatMessage[])).toEqual(missing);
    for (const response of responses) {
      expect((response.messages as unknown[]).length).toBeLessThanOrEqual(2000);
      expect(JSON.stringify(response).length).toBeLessThanOrEqual(256 * 1024);
    }
    expect(responses.length).toBeGreaterThan(2);
  });

  it('takes only entries of the exchange with the sender, and counts the duplicates', () => {
    const { store, net, exchange } = fixture();
    const held = message(BOB, LOCAL);
    store.addMessage(held);
    const fromBob = message(BOB, LOCAL);
    const toBob = message(LOCAL, BOB);
    const groupByCarol = message(CAROL, SHARED);
    const entries = [
      held,
      fromBob,
      toBob,
      groupByCarol,
      message(DAVE, SHARED), // not a member
      message(DAVE, OTHER), // a group Bob is not in
      { ...message(BOB, LOCAL), messageType: 'file-offer' }, // each side keeps its own
      message(CAROL, DAVE), // between two other peers
      { ...message(BOB, LOCAL), body: 'x'.repeat(5001) },
      { id: 'no-fields' },
    ];
    exchange.take(net.context, BOB, { type: 'sync-response', messages: entries });
    const ids = store.allMessages().map((m) => m.id);
    expect(ids).toEqual([held.id, fromBob.id, toBob.id, groupByCarol.id]);
    expect(store.getGroupConversation(SHARED).map((m) => m.id)).toEqual([groupByCarol.id]);
    expect(console.log).toHaveBeenCalledWith(
      '[cr-sync]',
      'sync-response from bbbbbbbb: 3 new, 1 duplicate',
    );
  });

  it("counts what others sent as unread in its conversation, never this side's own", async () => {
    const { store, net, exchange } = fixture();
    const held = message(BOB, LOCAL);
    store.addMessage(held);
    const entries = [held, message(BOB, LOCAL), message(LOCAL, BOB), message(CAROL, SHARED)];
    exchange.take(net.context, BOB, { type: 'sync-response', messages: entries });
    await vi.waitFor(() => expect(store.unreadStore.getSnapshot().get(SHARED)).toBe(1));
    expect(store.unreadStore.getSnapshot().get(BOB)).toBe(1);
    expect([...store.unreadStore.getSnapshot().keys()].sort()).toEqual([SHARED, BOB].sort());
  });
});

describe('SyncFeature', () => {
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  it('serves the change feed to no other identity: a request gets the per-conversation one', async () => {
    const { store, net, shared } = fixture();
    const sync = new SyncFeature({ messages: store, groups: shared });
    await sync.handlers['cr-sync-request']?.handle?.(
      net.context,
      BOB,
      { type: 'cr-sync-request', siteId: 's', sinceVersion: 0 },
      device(BOB),
    );
    expect(net.sentOf('sync-request')).toHaveLength(1);
    expect(net.sentOf('cr-sync-response')).toEqual([]);

    const rejected = metrics.snapshot().get('webrtc.rejected') ?? 0;
    await sync.handlers['cr-sync-response']?.handle?.(
      net.context,
      BOB,
      { type: 'cr-sync-response', changes: [] },
      device(BOB),
    );
    expect(metrics.snapshot().get('webrtc.rejected')).toBe(rejected + 1);
    expect(console.warn).toHaveBeenCalledWith(
      '[webrtc]',
      'rejected cr-sync-response from bbbbbbbb... — not this identity',
    );
    setTransport(null);
  });

  it('asks a peer for what it lacks when their channel opens', () => {
    const { store, net, shared } = fixture();
    new SyncFeature({ messages: store, groups: shared }).onSessionOpen(device(BOB), net.context);
    expect(net.sentOf('sync-request')).toHaveLength(1);
    setTransport(null);
  });
});
