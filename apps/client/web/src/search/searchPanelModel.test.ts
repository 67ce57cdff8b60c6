import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FoundHit } from './searchActions';
import { SEARCH_DELAY_MS, SEARCH_HIT_LIMIT, SearchPanelModel } from './searchPanelModel';

const hit = (messageId: string): FoundHit => ({
  messageId,
  snippet: `<mark>${messageId}</mark>`,
  senderName: 'Ann',
  timestamp: 1,
  conversation: { kind: 'direct', id: 'p' },
});

interface Pending {
  typed: string;
  resolve(hits: FoundHit[]): void;
  reject(error: Error): void;
}

/** A model whose searches wait until the test answers them. */
function fixture() {
  const pending: Pending[] = [];
  const search = vi.fn(
    (typed: string, _limit: number) =>
      new Promise<FoundHit[]>((resolve, reject) => pending.push({ typed, resolve, reject })),
  );
  return { model: new SearchPanelModel(search), search, pending };
}

describe('SearchPanelModel', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('searches once, a moment after the last keystroke, for at most 20 hits', async () => {
    const { model, search, pending } = fixture();
    model.setText('h');
    vi.advanceTimersByTime(100);
    model.setText('he');
    vi.advanceTimersByTime(100);
    model.setText('hel');
    vi.advanceTimersByTime(SEARCH_DELAY_MS - 1);
    expect(search).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(search).toHaveBeenCalledExactlyOnceWith('hel', SEARCH_HIT_LIMIT);
    expect(model.getSnapshot().searching).toBe(true);
    pending[0]!.resolve([hit('a'), hit('b')]);
    await vi.runAllTimersAsync();
    expect(model.getSnapshot()).toMatchObject({ text: 'hel', searching: false, active: 0 });
    expect(model.getSnapshot().hits.map((h) => h.messageId)).toEqual(['a', 'b']);
  });

  it('clears the hits for blank text without searching', async () => {
    const { model, search, pending } = fixture();
    model.setText('hello');
    vi.advanceTimersByTime(SEARCH_DELAY_MS);
    pending[0]!.resolve([hit('a')]);
    await vi.runAllTimersAsync();
    model.setText('   ');
    vi.advanceTimersByTime(SEARCH_DELAY_MS);
    expect(search).toHaveBeenCalledOnce();
    expect(model.getSnapshot()).toMatchObject({ hits: [], searching: false, active: -1 });
  });

  it('drops the answer to an older search, even one that arrives last', async () => {
    const { model, pending } = fixture();
    model.setText('first');
    vi.advanceTimersByTime(SEARCH_DELAY_MS);
    model.setText('second');
    vi.advanceTimersByTime(SEARCH_DELAY_MS);
    pending[1]!.resolve([hit('new')]);
    await vi.runAllTimersAsync();
    pending[0]!.resolve([hit('old')]);
    await vi.runAllTimersAsync();
    expect(model.getSnapshot().hits.map((h) => h.messageId)).toEqual(['new']);
  });

  it('logs a failure and leaves no hits', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { model, pending } = fixture();
    model.setText('"');
    vi.advanceTimersByTime(SEARCH_DELAY_MS);
    pending[0]!.reject(new Error('search query failed: unterminated string'));
    await vi.runAllTimersAsync();
    expect(model.getSnapshot()).toMatchObject({ hits: [], searching: false });
    expect(error.mock.calls.some((call) => call.includes('search failed:'))).toBe(true);
  });

  it('forgets everything on close and runs no pending search', async () => {
    const { model, search, pending } = fixture();
    model.setText('one');
    vi.advanceTimersByTime(SEARCH_DELAY_MS);
    model.setText('two');
    model.close();
    vi.advanceTimersByTime(SEARCH_DELAY_MS * 2);
    pending[0]!.resolve([hit('late')]);
    await vi.runAllTimersAsync();
    expect(search).toHaveBeenCalledOnce();
    expect(model.getSnapshot()).toEqual({ text: '', hits: [], searching: false, active: -1 });
  });

  it('moves the active hit with wrap-around', async () => {
    const { model, pending } = fixture();
    model.setText('x');
    vi.advanceTimersByTime(SEARCH_DELAY_MS);
    pending[0]!.resolve([hit('a'), hit('b'), hit('c')]);
    await vi.runAllTimersAsync();
    const activeAfter = (step: number) => {
      model.move(step);
      return model.activeHit()?.messageId;
    };
    expect([activeAfter(1), activeAfter(1), activeAfter(1), activeAfter(-1)]).toEqual([
      'b',
      'c',
      'a',
      'c',
    ]);
  });
});
