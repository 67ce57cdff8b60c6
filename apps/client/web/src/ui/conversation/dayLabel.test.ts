import { describe, expect, it } from 'vitest';
import { dayLabel, sameDay, timeOfDay } from './dayLabel';

// Local noon, so the cases hold in any time zone.
const NOW = new Date(2026, 11, 15, 12, 0).getTime();
const daysAgo = (n: number, hour = 12) => new Date(2026, 11, 15 - n, hour, 0).getTime();

describe('dayLabel', () => {
  it.each([
    [NOW - 60_000, 'Today'],
    [daysAgo(0, 0), 'Today'],
    [daysAgo(1, 23), 'Yesterday'],
    [daysAgo(2), 'Sunday'],
    [daysAgo(6), 'Wednesday'],
    [daysAgo(7), 'December 8'],
    [new Date(2026, 0, 1, 9).getTime(), 'January 1'],
    [new Date(2025, 11, 31, 9).getTime(), 'December 31, 2025'],
  ])('labels %i as %s', (time, label) => {
    expect(dayLabel(time, NOW, 'en-US')).toBe(label);
  });
});

describe('sameDay', () => {
  it('tells calendar days apart, not 24-hour spans', () => {
    expect(sameDay(daysAgo(1, 23), daysAgo(0, 0))).toBe(false);
    expect(sameDay(daysAgo(0, 0), daysAgo(0, 23))).toBe(true);
  });
});

describe('timeOfDay', () => {
  it.each([
    ['en-US', new Date(2026, 11, 15, 9, 5).getTime()],
    ['en-US', new Date(2026, 11, 15, 23, 59).getTime()],
    ['de-DE', new Date(2026, 11, 15, 0, 30).getTime()],
    ['ja-JP', new Date(2026, 11, 15, 13, 7).getTime()],
  ])('in %s writes %i as the locale writes a two-digit hour and minute', (locale, time) => {
    const expected = new Date(time).toLocaleTimeString(locale, {
      hour: '2-digit',
      minute: '2-digit',
    });
    expect(timeOfDay(time, locale)).toBe(expected);
    // Asked again, the kept formatter answers the same.
    expect(timeOfDay(time, locale)).toBe(expected);
  });
});
