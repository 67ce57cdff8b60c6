import { describe, expect, it } from 'vitest';
import { messageIdOfPk, readChange } from './feedChange';

const ID = '01J0000000000000000000MSG1';
/** The literal of a one-column text key, as the core quotes it. */
function pkOf(id: string): string {
  const bytes = new TextEncoder().encode(id);
  const hex = [1, (1 << 3) | 3, bytes.length, ...bytes]
    .map((b) => b.toString(16).padStart(2, '0'))
    .join('');
  return `X'${hex.toUpperCase()}'`;
}

const GOOD = {
  table: 'messages',
  pk: pkOf(ID),
  cid: 'body',
  val: 'hello',
  colVersion: 1,
  dbVersion: 7,
  siteId: '0123456789ABCDEF0123456789ABCDEF',
  cl: 1,
  seq: 0,
};

describe('readChange', () => {
  it('takes a well-formed change with the message ID its key holds', () => {
    expect(readChange(GOOD)).toEqual({ ok: true, change: GOOD, messageId: ID });
    expect(readChange({ ...GOOD, cid: '-1', val: null, cl: 2 })).toMatchObject({ ok: true });
    expect(readChange({ ...GOOD, val: undefined })).toMatchObject({
      ok: true,
      change: { val: null },
    });
  });

  it.each([
    ['another table', { table: 'contacts' }, 'table'],
    ['a value over 5000 characters', { val: 'x'.repeat(5001) }, 'oversized'],
    ['a numeric value', { val: 5 }, 'malformed'],
    ['a column the table lacks', { cid: 'id; DROP TABLE messages' }, 'malformed'],
    ['a fractional version', { colVersion: 1.5 }, 'malformed'],
    ['a version past 2^53', { dbVersion: 2 ** 53 }, 'malformed'],
    ['a text causal length', { cl: '1' }, 'malformed'],
    ['a missing seq', { seq: undefined }, 'malformed'],
    ['a short site ID', { siteId: 'ABCD' }, 'malformed'],
    ['a key that is no literal', { pk: ID }, 'malformed'],
    ['a key of an integer column', { pk: "X'010901'" }, 'malformed'],
    ['a key with bytes past its length', { pk: pkOf(ID).replace(/'$/, "00'") }, 'malformed'],
    ['a key that is not UTF-8', { pk: "X'010B01FF'" }, 'malformed'],
  ])('refuses %s', (_name, change, reason) => {
    expect(readChange({ ...GOOD, ...change })).toMatchObject({ ok: false, reason });
  });

  it('reads keys with longer length fields', () => {
    const long = 'x'.repeat(300);
    const bytes = new TextEncoder().encode(long);
    const hex = [1, (2 << 3) | 3, 1, 44, ...bytes].map((b) => b.toString(16).padStart(2, '0'));
    expect(messageIdOfPk(`X'${hex.join('')}'`)).toBe(long);
  });
});
