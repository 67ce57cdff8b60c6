import { describe, expect, it } from 'vitest';
import { exponentialDelay } from './backoff';

describe('exponentialDelay', () => {
  it.each([
    [0, 1000],
    [1, 2000],
    [4, 16_000],
    [5, 30_000],
    [2000, 30_000],
  ])('waits at step %i %i ms with base 1 s and cap 30 s', (step, delay) => {
    expect(exponentialDelay(step, 1000, 30_000)).toBe(delay);
  });
});
