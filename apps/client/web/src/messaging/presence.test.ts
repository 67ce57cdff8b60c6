import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocalPresence, RemotePresence } from './presence';

describe('LocalPresence', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
  });
  afterEach(() => vi.useRealTimers());

  it('turns away at the first check after 300 s idle and online at the next activity', () => {
    const changes: string[] = [];
    const presence = new LocalPresence((status) => changes.push(status));
    presence.start();
    presence.start();
    vi.advanceTimersByTime(299_999);
    expect(changes).toEqual([]);
    vi.advanceTimersByTime(30_000);
    expect(changes).toEqual(['away']);
    expect(console.log).toHaveBeenCalledWith('[webrtc]', 'presence: local status → away');
    window.dispatchEvent(new Event('mousemove'));
    window.dispatchEvent(new Event('keydown'));
    expect(changes).toEqual(['away', 'online']);
    presence.stop();
    vi.advanceTimersByTime(600_000);
    expect(changes).toEqual(['away', 'online']);
  });
});

describe('RemotePresence', () => {
  it('counts a peer a bot only while its last isBot was exactly true', () => {
    const book = new RemotePresence();
    book.record('bob', 'online', true);
    expect(book.isBot('bob')).toBe(true);
    book.record('bob', 'online', 'yes');
    expect(book.isBot('bob')).toBe(false);
    book.record('bob', 'away', undefined);
    expect(book.statusOf('bob')).toBe('away');
  });

  it("shows the most present status of a peer's devices, and what is left as devices go", () => {
    const book = new RemotePresence();
    book.record('bob', 'away', undefined, 'laptop');
    book.record('bob', 'online', undefined, 'desktop');
    expect(book.statusOf('bob')).toBe('online');
    book.record('bob', 'away', undefined, 'laptop');
    expect(book.statusOf('bob')).toBe('online');
    book.forget('bob', 'desktop');
    expect(book.statusOf('bob')).toBe('away');
    book.record('bob', 'online', undefined, 'desktop');
    book.forget('bob');
    expect(book.statusOf('bob')).toBeUndefined();
    // A device that comes back starts from what it announces, not from what was forgotten.
    book.record('bob', 'away', undefined, 'laptop');
    expect(book.statusOf('bob')).toBe('away');
  });

  it('keeps at most 500 statuses, dropping the first recorded', () => {
    const book = new RemotePresence();
    for (let i = 0; i <= 500; i += 1) book.record(`peer${i}`, 'online', undefined);
    expect(book.statusOf('peer0')).toBeUndefined();
    expect(book.statusOf('peer500')).toBe('online');
    expect(book.getSnapshot().byPeer.size).toBe(500);
  });
});
