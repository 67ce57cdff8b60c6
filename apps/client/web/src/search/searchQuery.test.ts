import { describe, expect, it } from 'vitest';
import { buildSearchQuery, MAX_SEARCH_CHARACTERS } from './searchQuery';

describe('buildSearchQuery', () => {
  it.each([
    ['', ''],
    ['   \t\n ', ''],
    ['a', '"a"'],
    ['he', '"he"*'],
    ['hello', '"hello"*'],
    ['hello  wor', '"hello" "wor"*'],
    ['  hello\tthere\n', '"hello" "there"*'],
    ['hi x', '"hi" "x"'],
    ["don't", `"don't"*`],
    ['e-mail', '"e-mail"*'],
    ['C++', '"C++"*'],
    ['"', '""""'],
    ['say "hi"', '"say" """hi"""*'],
    ['AND', '"AND"*'],
    ['cats OR dogs', '"cats" "OR" "dogs"*'],
    ['NEAR(a b', '"NEAR(a" "b"'],
    ['col:val ^start -not *', '"col:val" "^start" "-not" "*"'],
    ['😀', '"😀"'],
    ['😀😀', '"😀😀"*'],
  ])('builds %j as %j', (typed, query) => {
    expect(buildSearchQuery(typed)).toBe(query);
  });

  it('searches at most 256 characters, never splitting an emoji', () => {
    const query = buildSearchQuery('😀'.repeat(300));
    expect(query).toBe(`"${'😀'.repeat(MAX_SEARCH_CHARACTERS)}"*`);
    expect(buildSearchQuery(`${'a'.repeat(255)} ${'b'.repeat(9_744)}`)).toBe(
      `"${'a'.repeat(255)}"*`,
    );
  });
});
