import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSession } from '../test/fakeNetwork';
import type { PeerSessionHandlers } from './peerSession';
import { SessionRegistry } from './sessionRegistry';

const PEER = 'a'.repeat(64);
const OTHER = 'b'.repeat(64);
const handlers: PeerSessionHandlers = { onOpen: () => {}, onClose: () => {}, onMessage: () => {} };

function fixture() {
  const made: FakeSession[] = [];
  const changed = vi.fn();
  const registry = new SessionRegistry({
    createSession: (peerId, sendSignal, sessionHandlers) => {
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

  it('keeps one live session per peer and replaces a dead one, closing it', () => {
    const { registry, made } = fixture();
    const first = registry.getOrCreate(PEER, () => {}, handlers);
    expect(registry.getOrCreate(PEER, () => {}, handlers)).toBe(first);
    made[0]!.alive = false;
    const second = registry.getOrCreate(PEER, () => {}, handlers);
    expect(second).not.toBe(first);
    expect(made[0]!.closed).toBe(true);
    expect(registry.get(PEER)).toBe(second);
  });

  it('sends only to open sessions, answers whether the channel took it, and lists them', () => {
    const { registry, made } = fixture();
    registry.getOrCreate(PEER, () => {}, handlers);
    registry.getOrCreate(OTHER, () => {}, handlers);
    made[0]!.open = true;
    expect(registry.sendTo(PEER, 'hi')).toBe(true);
    expect(registry.sendTo(OTHER, 'hi')).toBe(false);
    expect(registry.sendTo('c'.repeat(64), 'hi')).toBe(false);
    made[0]!.takes = false;
    expect(registry.sendTo(PEER, 'refused')).toBe(false);
    expect(made[0]!.sent).toEqual(['hi']);
    expect(registry.getConnectedPeerIds()).toEqual(new Set([PEER]));
  });

  it('forgets an entry on delete without closing it', () => {
    const { registry, made } = fixture();
    registry.getOrCreate(PEER, () => {}, handlers);
    registry.delete(PEER);
    expect(registry.get(PEER)).toBeUndefined();
    expect(made[0]!.closed).toBe(false);
  });

  it('closes every session and ends every retry on closeAll, without telling the owner', () => {
    const { registry, made, changed } = fixture();
    registry.getOrCreate(PEER, () => {}, handlers);
    registry.getOrCreate(OTHER, () => {}, handlers);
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
