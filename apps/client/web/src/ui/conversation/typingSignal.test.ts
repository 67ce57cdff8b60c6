import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TYPING_IDLE_MS, TypingSignal } from './typingSignal';

describe('TypingSignal', () => {
  let sent: boolean[];
  let signal: TypingSignal;

  beforeEach(() => {
    vi.useFakeTimers();
    sent = [];
    signal = new TypingSignal((isTyping) => sent.push(isTyping));
  });
  afterEach(() => vi.useRealTimers());

  it('says typing on every change and not typing 2 s after the last', () => {
    signal.changed('h');
    vi.advanceTimersByTime(TYPING_IDLE_MS - 1);
    signal.changed('hi');
    vi.advanceTimersByTime(TYPING_IDLE_MS - 1);
    expect(sent).toEqual([true, true]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([true, true, false]);
  });

  it('says not typing at once when the text turns blank, and no more later', () => {
    signal.changed('h');
    signal.changed('  ');
    expect(sent).toEqual([true, false]);
    vi.advanceTimersByTime(TYPING_IDLE_MS * 2);
    expect(sent).toEqual([true, false]);
  });

  it('sends nothing after disposal', () => {
    signal.changed('h');
    signal.dispose();
    vi.advanceTimersByTime(TYPING_IDLE_MS);
    expect(sent).toEqual([true]);
  });
});
