import { describe, expect, it } from 'vitest';
import { isTouchFirstApple } from './touchFirstApple';

describe('isTouchFirstApple', () => {
  it.each([
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 5, true],
    ['Mozilla/5.0 (iPad; CPU OS 16_0 like Mac OS X)', 5, true],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 5, true],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 0, false],
    ['Mozilla/5.0 (X11; Linux x86_64)', 10, false],
  ])('%s with %d touch points: %s', (userAgent, maxTouchPoints, expected) => {
    expect(isTouchFirstApple({ userAgent, maxTouchPoints })).toBe(expected);
  });
});
