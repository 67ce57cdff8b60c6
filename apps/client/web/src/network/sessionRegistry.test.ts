import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSession } from '../test/fakeNetwork';
import type { PeerSessionHandlers } from './peerSession';
import { MAX_RETIRED_CONNECTIONS, SessionRegistry } from './sessionRegistry';

const PEER = 'a'.repeat(64);
const OTHER = 'b'.repeat(64);
const ONE = { peerId: PEER, deviceId: 'd1' };
const TWO = { peerId: PEER, deviceId: 'd2' };
const OTHER_ONE = { peerId: OTHER, deviceId: 'd1' };
const handlers: PeerSessionHandlers = { onOpen: () => {}, onClose: () => {}, onMessage: () => {} };

function fixture() {
  const made: FakeSession[] = [];
  const changed = vi.fn();
  const registry = new SessionRegistry({
    createSession: ({ peerId }, sendSignal, sessionHandlers) => {
      const session = new FakeSession(peerId, sendSignal, sessionHandlers, []);
      made.push(session);
      return session;
    },
    onConnectionsChanged: changed,
  });
  return { registry, made, changed };
}

describe('SessionRegistry', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  it('keeps one live session per device and replaces a dead one, closing it the way its owner hears of', () => {
    const { registry, made } = fixture();
    const onClose = vi.fn();
    const first = registry.getOrCreate(ONE, () => {}, { ...handlers, onClose });
    expect(registry.getOrCreate(ONE, () => {}, handlers)).toBe(first);
    const otherDevice = registry.getOrCreate(TWO, () => {}, handlers);
    expect(otherDevice).not.toBe(first);
    made[0]!.alive = false;
    made[0]!.remoteId = '4711';
    const second = registry.getOrCreate(ONE, () => {}, handlers);
    expect(second).not.toBe(first);
    expect(made[0]!.closed).toBe(true);
    expect(onClose).toHaveBeenCalledExactlyOnceWith('ice-failed');
    expect(registry.session(ONE)).toBe(second);
    expect(registry.session(TWO)).toBe(otherDevice);
    expect(registry.isRetired('v=0\r\no=- 4711 3 IN IP4 127.0.0.1\r\n')).toBe(true);
  });

  it('remembers the newest given-up connections of peers, a bounded number', () => {
    const { registry } = fixture();
    const origin = (id: number) => `v=0\r\no=- ${id} 2 IN IP4 127.0.0.1\r\n`;
    for (let id = 1; id <= MAX_RETIRED_CONNECTIONS + 1; id += 1) {
      const session = new FakeSession(PEER, () => {}, handlers, []);
      session.remoteId = String(id);
      registry.retire(session);
    }
    expect(registry.isRetired(origin(1))).toBe(false);
    expect(registry.isRetired(origin(2))).toBe(true);
    expect(registry.isRetired(origin(MAX_RETIRED_CONNECTIONS + 1))).toBe(true);
    expect(registry.isRetired('v=0\r\n')).toBe(false);
  });

  it('sends only to open sessions, answers whether the channel took it, and lists them', () => {
    const { registry, made } = fixture();
    registry.getOrCreate(ONE, () => {}, handlers);
    registry.getOrCreate(OTHER_ONE, () => {}, handlers);
    made[0]!.open = true;
    expect(registry.sendTo(PEER, 'hi')).toBe(true);
    expect(registry.sendTo(OTHER, 'hi')).toBe(false);
    expect(registry.sendTo('c'.repeat(64), 'hi')).toBe(false);
    made[0]!.takes = false;
    expect(registry.sendTo(PEER, 'refused')).toBe(false);
    expect(made[0]!.sent).toEqual(['hi']);
    expect(registry.getConnectedPeerIds()).toEqual(new Set([PEER]));
  });

  it('sends to a peer on every open device, and to one session only when asked', () => {
    const { registry, made } = fixture();
    registry.getOrCreate(ONE, () => {}, handlers);
    registry.getOrCreate(TWO, () => {}, handlers);
    expect(registry.isOpen(PEER)).toBe(false);
    made[1]!.open = true;
    // The peer is open while any device is, and answers with that device's session.
    expect(registry.isOpen(PEER)).toBe(true);
    expect(registry.get(PEER)).toBe(made[1]);
    made[0]!.open = true;
    expect(registry.sendTo(PEER, 'to all')).toBe(true);
    expect(registry.sendToSession(TWO, 'to two')).toBe(true);
    expect(registry.sendToSession({ peerId: PEER, deviceId: 'd3' }, 'to none')).toBe(false);
    expect([made[0]!.sent, made[1]!.sent]).toEqual([['to all'], ['to all', 'to two']]);
    // One channel refusing is no refusal of the peer while another takes the text.
    made[0]!.takes = false;
    expect(registry.sendTo(PEER, 'one of two')).toBe(true);
    expect(registry.openSessionsOf(PEER).map(({ address }) => address)).toEqual([ONE, TWO]);
  });

  it('forgets an entry on delete without closing it, and the peer with its last device', () => {
    const { registry, made } = fixture();
    registry.getOrCreate(ONE, () => {}, handlers);
    registry.getOrCreate(TWO, () => {}, handlers);
    registry.delete(ONE);
    expect(registry.session(ONE)).toBeUndefined();
    expect(registry.get(PEER)).toBe(made[1]);
    registry.delete(TWO);
    expect(registry.get(PEER)).toBeUndefined();
    expect(made.map((session) => session.closed)).toEqual([false, false]);
  });

  it('closes every session and ends every retry on closeAll, without telling the owner', () => {
    const { registry, made, changed } = fixture();
    registry.getOrCreate(ONE, () => {}, handlers);
    registry.getOrCreate(OTHER_ONE, () => {}, handlers);
    const step = vi.fn();
    registry.retryScheduler.scheduleRetry(OTHER, step);
    expect(registry.getReconnectingPeerIds()).toEqual(new Set([OTHER]));
    registry.closeAll();
    vi.advanceTimersByTime(60_000);
    expect(made.every((session) => session.closed)).toBe(true);
    expect([...registry.values()]).toEqual([]);
    expect(registry.isReconnecting(OTHER)).toBe(false);
    expect(step).not.toHaveBeenCalled();
    expect(changed).not.toHaveBeenCalled();
    registry.notifyConnectionsChanged();
    expect(changed).toHaveBeenCalledOnce();
  });
});
