import { describe, expect, it } from 'vitest';
import { snippetPieces } from './snippet';

const text = (t: string) => ({ text: t, marked: false });
const mark = (t: string) => ({ text: t, marked: true });

describe('snippetPieces', () => {
  it.each([
    ['', []],
    ['plain text', [text('plain text')]],
    ['<mark>hello</mark> there', [mark('hello'), text(' there')]],
    ['...a <mark>b</mark> c <mark>d</mark>', [text('...a '), mark('b'), text(' c '), mark('d')]],
    ['<b>bold</b> <mark>hit</mark>', [text('bold '), mark('hit')]],
    ['<img src=x onerror="alert(1)">x <mark>hit</mark>', [text('x '), mark('hit')]],
    ['<mark><i>hit</i></mark>', [mark('hit')]],
    ['a &lt;b&gt; &amp; <mark>c</mark>', [text('a &lt;b&gt; &amp; '), mark('c')]],
    ['1 < 2 > 0 <3', [text('1 < 2 > 0 <3')]],
    ['<MARK>upper</MARK>', [text('upper')]],
    ['<mark>open to the end', [mark('open to the end')]],
    ['stray</mark> close', [text('stray close')]],
  ])('splits %j', (snippet, pieces) => {
    expect(snippetPieces(snippet)).toEqual(pieces);
  });
});
