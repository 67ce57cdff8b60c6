import { describe, expect, it } from 'vitest';
import { composerKeyAction, sendableText, type ComposerKeyInput } from './composerKeys';

const press = (over: Partial<ComposerKeyInput>): ComposerKeyInput => ({
  key: 'a',
  shiftKey: false,
  isComposing: false,
  text: '',
  replying: false,
  ...over,
});

describe('composerKeyAction', () => {
  it.each([
    [press({ key: 'Enter', text: 'hi' }), 'send'],
    [press({ key: 'Enter', shiftKey: true, text: 'hi' }), null],
    [press({ key: 'Enter', isComposing: true, text: 'hi' }), null],
    [press({ key: 'Escape', replying: true }), 'cancel-reply'],
    [press({ key: 'Escape' }), null],
    [press({ key: 'ArrowUp' }), 'edit-last'],
    [press({ key: 'ArrowUp', text: 'draft' }), null],
    [press({ key: 'x' }), null],
  ])('%j → %s', (input, action) => {
    expect(composerKeyAction(input)).toBe(action);
  });
});

describe('sendableText', () => {
  it.each([
    ['  hello  ', 'hello'],
    ['   ', null],
    ['x'.repeat(5000), 'x'.repeat(5000)],
    ['x'.repeat(5001), null],
  ])('%j', (text, expected) => {
    expect(sendableText(text)).toBe(expected);
  });
});
