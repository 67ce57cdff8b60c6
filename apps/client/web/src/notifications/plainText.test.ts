import { describe, expect, it } from 'vitest';
import { plainText } from './plainText';

describe('plainText', () => {
  it.each([
    ['keeps ordinary text', 'Hello, Ada 👋', 12, 'Hello, Ada 👋'],
    ['turns line breaks into one space', 'one\r\n\ttwo', 20, 'one two'],
    ['removes other controls', 'a\u0000b\u0007c\u001bd\u007f', 20, 'abcd'],
    [
      'removes overrides, embeddings, isolates and marks',
      'x\u202ey\u202a\u2067z\u200f\u061c',
      20,
      'xyz',
    ],
    ['cuts to the limit with an ellipsis in it', 'abcdefghij', 5, 'abcd…'],
    ['keeps text of exactly the limit', 'abcde', 5, 'abcde'],
    ['never splits a character outside the basic plane', '😀😀😀😀', 3, '😀😀…'],
    ['counts after cleaning', 'a\u202eb\u202ec', 3, 'abc'],
  ])('%s', (_name, text, max, expected) => {
    expect(plainText(text, max)).toBe(expected);
  });
});
