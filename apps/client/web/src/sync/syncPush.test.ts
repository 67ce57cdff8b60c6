import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PUSH_DEBOUNCE_MS, PUSH_MAX_WAIT_MS, SyncPush } from './syncPush';

describe('SyncPush', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function push() {
    const sent: string[][] = [];
    const pusher = new SyncPush(
      (skip) => sent.push([...skip].sort()),
      () => Date.now(),
    );
    return { sent, pusher };
  }

  it('makes one push of a burst, after the burst has been quiet', () => {
    const { sent, pusher } = push();
    pusher.schedule();
    vi.advanceTimersByTime(100);
    pusher.schedule();
    vi.advanceTimersByTime(100);
    pusher.schedule();
    vi.advanceTimersByTime(PUSH_DEBOUNCE_MS - 1);
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([[]]);
  });

  it('still pushes while changes keep coming, once the first has waited its longest', () => {
    const { sent, pusher } = push();
    for (let t = 0; t < PUSH_MAX_WAIT_MS; t += 50) {
      pusher.schedule();
      vi.advanceTimersByTime(50);
    }
    expect(sent).toHaveLength(1);
  });

  it.each([
    ['changes all from one device leave it out', ['X', 'X'], ['X']],
    ['a local change reaches every device', ['X', undefined], []],
    ['changes from two devices reach both', ['X', 'Y'], []],
    ['a local change first, then one from a device', [undefined, 'X'], []],
  ])('%s', (_name, sources, skipped) => {
    const { sent, pusher } = push();
    for (const source of sources) pusher.schedule(source);
    vi.advanceTimersByTime(PUSH_DEBOUNCE_MS);
    expect(sent).toEqual([skipped]);
  });

  it('pushes nothing once stopped', () => {
    const { sent, pusher } = push();
    pusher.schedule();
    pusher.stop();
    vi.advanceTimersByTime(PUSH_MAX_WAIT_MS);
    expect(sent).toEqual([]);
  });
});
