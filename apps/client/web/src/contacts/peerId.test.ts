import { describe, expect, it } from 'vitest';
import { normalisePeerId } from './peerId';

const ID = '0123456789abcdef'.repeat(4);

describe('normalisePeerId', () => {
  it.each([
    ['a peer ID', ID, ID],
    ['upper case, lowered', ID.toUpperCase(), ID],
    ['surrounding white space, trimmed', `\t ${ID} \n`, ID],
    ['63 digits', ID.slice(1), null],
    ['65 digits', `${ID}0`, null],
    ['a letter beyond f', `${ID.slice(1)}g`, null],
    ['white space inside', `${ID.slice(0, 32)} ${ID.slice(33)}`, null],
    ['nothing', '', null],
  ])('%s', (_name, typed, expected) => {
    expect(normalisePeerId(typed)).toBe(expected);
  });
});
