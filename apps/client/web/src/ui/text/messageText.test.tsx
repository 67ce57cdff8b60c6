import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { MessageText } from './MessageText';
import { highlightParts, parseInline, parseMessageText } from './messageText';

describe('parseInline', () => {
  it.each([
    [
      '**bold** rest',
      [
        { kind: 'bold', text: 'bold' },
        { kind: 'plain', text: ' rest' },
      ],
    ],
    [
      'run `code` now',
      [
        { kind: 'plain', text: 'run ' },
        { kind: 'code', text: 'code' },
        { kind: 'plain', text: ' now' },
      ],
    ],
    ['~~gone~~', [{ kind: 'strike', text: 'gone' }]],
    ['*it*', [{ kind: 'italic', text: 'it' }]],
    // Bold is preferred over italic at the same point, and contents are the shortest.
    [
      '**a** and **b**',
      [
        { kind: 'bold', text: 'a' },
        { kind: 'plain', text: ' and ' },
        { kind: 'bold', text: 'b' },
      ],
    ],
    [
      'see https://example.com/a.',
      [
        { kind: 'plain', text: 'see ' },
        { kind: 'link', text: 'https://example.com/a', href: 'https://example.com/a' },
        { kind: 'plain', text: '.' },
      ],
    ],
    [
      '(HTTP://Example.com/x)!',
      [
        { kind: 'plain', text: '(' },
        { kind: 'link', text: 'HTTP://Example.com/x', href: 'HTTP://Example.com/x' },
        { kind: 'plain', text: ')!' },
      ],
    ],
    [
      '[docs](https://example.com/d)',
      [{ kind: 'link', text: 'docs', href: 'https://example.com/d' }],
    ],
    ['[x](javascript:alert(1))', [{ kind: 'plain', text: '[x](javascript:alert(1))' }]],
    ['[x](ftp://host/file)', [{ kind: 'plain', text: '[x](ftp://host/file)' }]],
    [
      'javascript:alert(1) and data:text/html,x',
      [{ kind: 'plain', text: 'javascript:alert(1) and data:text/html,x' }],
    ],
    ['no ** close', [{ kind: 'plain', text: 'no ** close' }]],
  ])('parses %j', (line, expected) => {
    expect(parseInline(line)).toEqual(expected);
  });
});

describe('parseMessageText', () => {
  it('keeps fenced code verbatim, with its language word and first line break dropped', () => {
    expect(parseMessageText('before\n```js\nconst a = **1**;\n```\nafter')).toEqual([
      { kind: 'paragraph', lines: [[{ kind: 'plain', text: 'before' }]] },
      { kind: 'code-block', text: 'const a = **1**;\n' },
      { kind: 'paragraph', lines: [[{ kind: 'plain', text: 'after' }]] },
    ]);
  });

  it('splits the rest into lines', () => {
    expect(parseMessageText('one\ntwo')).toEqual([
      {
        kind: 'paragraph',
        lines: [[{ kind: 'plain', text: 'one' }], [{ kind: 'plain', text: 'two' }]],
      },
    ]);
  });
});

describe('highlightParts', () => {
  it('marks every case-insensitive occurrence', () => {
    expect(highlightParts('Cat cat dog', 'CAT')).toEqual([
      { text: 'Cat', match: true },
      { text: ' ', match: false },
      { text: 'cat', match: true },
      { text: ' dog', match: false },
    ]);
  });
});

describe('MessageText', () => {
  it('renders markup a peer sends as text, never as HTML', () => {
    const hostile = '<img src=x onerror="alert(1)"><script>alert(2)</script>';
    const { container } = render(<MessageText text={hostile} />);
    expect(container.querySelector('img, script')).toBeNull();
    expect(container.textContent).toBe(hostile);
  });

  it('makes only http(s) links anchors, opening without opener or referrer', () => {
    const { container } = render(
      <MessageText text="[a](https://ok.example) [b](javascript:x) https://x.example" />,
    );
    const anchors = [...container.querySelectorAll('a')];
    expect(anchors.map((a) => a.getAttribute('href'))).toEqual([
      'https://ok.example',
      'https://x.example',
    ]);
    for (const a of anchors) {
      expect(a.getAttribute('target')).toBe('_blank');
      expect(a.getAttribute('rel')).toBe('noopener noreferrer');
    }
  });

  it('highlights a search term in plain and bold text but not in code or links', () => {
    const { container } = render(
      <MessageText text="key **key** `key` https://key.example" highlight="key" />,
    );
    expect(container.querySelectorAll('mark')).toHaveLength(2);
  });
});
