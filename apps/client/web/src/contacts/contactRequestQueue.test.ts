import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CONTACT_REQUEST_RETRY_MS, ContactRequestQueue } from './contactRequestQueue';

const PEER = 'a'.repeat(64);
const OTHER = 'b'.repeat(64);

describe('ContactRequestQueue', () => {
  let log: { mock: { calls: unknown[][] } };

  beforeEach(() => {
    vi.useFakeTimers();
    log = vi.spyOn(console, 'log').mockImplementation(() => {});
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  const logged = () => log.mock.calls.map((call) => call[1]);

  it('resends every 5 s until the entry is removed, then stops its timer', () => {
    const queue = new ContactRequestQueue(() => Date.now());
    const resend = vi.fn();
    queue.setResend(resend);
    queue.add(PEER, 'Ada');
    expect(resend).not.toHaveBeenCalled();
    vi.advanceTimersByTime(CONTACT_REQUEST_RETRY_MS - 1);
    expect(resend).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(resend).toHaveBeenCalledWith(PEER, 'Ada');
    vi.advanceTimersByTime(2 * CONTACT_REQUEST_RETRY_MS);
    expect(resend).toHaveBeenCalledTimes(3);
    expect(queue.getSnapshot().get(PEER)).toMatchObject({ attempts: 3, lastAttempt: Date.now() });
    queue.remove(PEER);
    vi.advanceTimersByTime(10 * CONTACT_REQUEST_RETRY_MS);
    expect(resend).toHaveBeenCalledTimes(3);
    expect(vi.getTimerCount()).toBe(0);
    expect(logged()).toEqual([
      'added contact request to retry queue: aaaaaaaa...',
      'starting contact request retry loop',
      'removed contact request from retry queue: aaaaaaaa...',
      'stopped contact request retry loop',
    ]);
  });

  it('skips an entry added again less than 5 s before a pass', () => {
    const queue = new ContactRequestQueue(() => Date.now());
    const resend = vi.fn();
    queue.setResend(resend);
    queue.add(PEER, 'Ada');
    vi.advanceTimersByTime(CONTACT_REQUEST_RETRY_MS);
    vi.advanceTimersByTime(CONTACT_REQUEST_RETRY_MS - 1000);
    queue.add(OTHER, 'Ada'); // a fresh entry has never been tried: it goes at the next pass
    vi.advanceTimersByTime(1000);
    expect(resend.mock.calls).toEqual([
      [PEER, 'Ada'],
      [PEER, 'Ada'],
      [OTHER, 'Ada'],
    ]);
    expect(vi.getTimerCount()).toBe(1);
    queue.cleanup();
  });

  it('logs a failing resend and keeps going', () => {
    const queue = new ContactRequestQueue(() => Date.now());
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const resend = vi.fn(() => {
      throw new Error('socket gone');
    });
    queue.setResend(resend);
    queue.add(PEER, 'Ada');
    vi.advanceTimersByTime(2 * CONTACT_REQUEST_RETRY_MS);
    expect(resend).toHaveBeenCalledTimes(2);
    expect(error).toHaveBeenCalledWith(
      '[cr-sync]',
      'Contact request retry callback failed:',
      expect.any(Error),
    );
    queue.cleanup();
  });

  it('empties itself, stops and notifies when cleaned up', () => {
    const queue = new ContactRequestQueue(() => Date.now());
    queue.add(PEER, 'Ada');
    queue.add(OTHER, 'Ada');
    const listener = vi.fn();
    queue.subscribe(listener);
    queue.cleanup();
    expect(queue.getSnapshot().size).toBe(0);
    expect(listener).toHaveBeenCalledOnce();
    expect(vi.getTimerCount()).toBe(0);
    expect(logged().at(-1)).toBe('contact request manager cleaned up');
  });
});
