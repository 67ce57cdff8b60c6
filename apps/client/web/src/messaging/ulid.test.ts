import { describe, expect, it } from 'vitest';
import { ulid } from './ulid';

describe('ulid', () => {
  it('makes 26 Crockford characters that start with the time', () => {
    const id = ulid(1_700_000_000_000);
    expect(id).toMatch(/^[0-9A-HJKMNP-TV-Z]{26}$/);
    expect(id.slice(0, 10)).toBe('01HF7YAT00');
  });

  it('sorts IDs of one millisecond, and of a clock that went back, in creation order', () => {
    const ids = [2_000_000_000_000, 2_000_000_000_000, 2_000_000_000_000, 1_999_999_999_000].map(
      (time) => ulid(time),
    );
    expect([...ids].sort()).toEqual(ids);
    expect(new Set(ids).size).toBe(4);
  });
});
