import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TypingTracker } from './typingTracker';

describe('TypingTracker', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('holds a peer 3 s after its last "typing" true, and drops it at once on false', () => {
    const tracker = new TypingTracker();
    const listener = vi.fn();
    tracker.subscribe(listener);
    tracker.handleTyping('bob', true);
    vi.advanceTimersByTime(2_000);
    tracker.handleTyping('bob', true);
    vi.advanceTimersByTime(2_999);
    expect(tracker.getTypingPeers()).toEqual(new Set(['bob']));
    vi.advanceTimersByTime(1);
    expect(tracker.getTypingPeers()).toEqual(new Set());
    tracker.handleTyping('carol', true);
    tracker.handleTyping('carol', false);
    expect(tracker.getSnapshot()).toEqual(new Set());
    expect(listener).toHaveBeenCalledTimes(5);
  });

  it('clears a peer whose channel closed, and destroys without telling anyone', () => {
    const tracker = new TypingTracker();
    const listener = vi.fn();
    tracker.subscribe(listener);
    tracker.clearPeer('bob');
    expect(listener).not.toHaveBeenCalled();
    tracker.handleTyping('bob', true);
    tracker.clearPeer('bob');
    tracker.handleTyping('carol', true);
    tracker.destroy();
    vi.advanceTimersByTime(5_000);
    expect(tracker.getTypingPeers()).toEqual(new Set());
    expect(listener).toHaveBeenCalledTimes(3);
  });
});
