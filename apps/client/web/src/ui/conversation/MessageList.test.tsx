import { fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { MessageList, type MessageListProps } from './MessageList';
import { rowsOf, type DisplayStatus, type MessageView } from './messageView';
import { message } from './testMessages';

const actions = () => ({
  onReact: vi.fn(),
  onReply: vi.fn(),
  onEditStart: vi.fn(),
  onEditSave: vi.fn(),
  onEditCancel: vi.fn(),
  onDelete: vi.fn(),
  onRetry: vi.fn(),
});

function renderList(messages: readonly MessageView[], over: Partial<MessageListProps> = {}) {
  const props: MessageListProps = {
    rows: rowsOf(messages),
    conversationKey: 'peer',
    editingId: null,
    actions: actions(),
    emptyText: 'No messages yet. Say something.',
    onReadPoint: vi.fn(),
    ...over,
  };
  return { props, ...render(<MessageList {...props} />) };
}

const many = (n: number) =>
  Array.from({ length: n }, (_, i) => message(`m${String(i).padStart(5, '0')}`));
/** The newest rows of a 600-row history, from row `from` on. */
const rowsFrom = (from: number) =>
  Array.from({ length: 600 - from }, (_, i) => message(`m${String(from + i).padStart(5, '0')}`));
const drawnRows = (container: HTMLElement) => container.querySelectorAll('[data-row-key]').length;

/** jsdom lays nothing out: give the list a 600 px viewport over rows of the default height. */
function fakeLayout(rows: number) {
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockReturnValue(rows * 48);
}

describe('MessageList', () => {
  beforeEach(() => {
    Element.prototype.scrollIntoView = vi.fn();
  });

  it('draws all of 200 messages but only a window of 201', () => {
    expect(drawnRows(renderList(many(200)).container)).toBe(200);
    const { container } = renderList(many(201));
    expect(drawnRows(container)).toBeLessThan(201);
    expect(drawnRows(container)).toBeGreaterThan(0);
  });

  it('tells which rows are drawn, so only those are decrypted', () => {
    fakeLayout(1000);
    const onWindowChange = vi.fn();
    renderList(many(1000), { onWindowChange });
    const [start, end] = onWindowChange.mock.calls.at(-1) ?? [];
    expect(end).toBe(1000);
    expect(end - start).toBeLessThan(100);
  });

  it('reads older rows at the top and keeps the rows shown where they were', async () => {
    fakeLayout(600);
    const onNearTop = vi.fn(() => Promise.resolve(true));
    const { props, rerender } = renderList(rowsFrom(300), { onNearTop });
    const list = screen.getByTestId('message-list');
    list.scrollTop = 0;
    fireEvent.scroll(list);
    await vi.waitFor(() => expect(onNearTop).toHaveBeenCalledTimes(1));
    rerender(<MessageList {...props} rows={rowsOf(rowsFrom(100))} />);
    // 200 rows of the estimated height came above the first row shown before.
    expect(list.scrollTop).toBe(200 * 48);
  });

  it('asks for the next older page without a scroll when what came leaves it at the top', async () => {
    fakeLayout(600);
    const onNearTop = vi.fn(() => Promise.resolve(true));
    const { props, rerender } = renderList(rowsFrom(300), { onNearTop });
    const list = screen.getByTestId('message-list');
    list.scrollTop = 0;
    fireEvent.scroll(list);
    await vi.waitFor(() => expect(onNearTop).toHaveBeenCalledTimes(1));
    // An answer that adds nothing asks nothing more: no loop on the core.
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(onNearTop).toHaveBeenCalledTimes(1);
    rerender(<MessageList {...props} rows={rowsOf(rowsFrom(298))} />);
    await vi.waitFor(() => expect(onNearTop).toHaveBeenCalledTimes(2));
  });

  describe('following the end', () => {
    /** A 600 px viewport over content whose height the test sets. */
    function growingLayout(height: number) {
      const content = { height };
      vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
      vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(
        () => content.height,
      );
      return content;
    }
    const scrollButton = () => screen.queryByRole('button', { name: 'Scroll to bottom' });

    it.each([
      ['keeps following when rows grow between its scroll and the read', 0, false],
      ['stops following when the user scrolls up', -300, true],
    ])('%s', async (_, move, leaves) => {
      const content = growingLayout(300 * 48);
      renderList(many(300));
      const list = screen.getByTestId('message-list');
      // The list opened at its end (jsdom does not clamp the position to the content).
      const end = list.scrollTop;
      expect(end).toBe(content.height);
      // Rows measured taller than their estimate: the end moves 2,000 px away.
      content.height += 2000;
      list.scrollTop += move;
      fireEvent.scroll(list);
      if (leaves) {
        await vi.waitFor(() => expect(scrollButton()).not.toBeNull());
        expect(list.scrollTop).toBe(end + move);
      } else {
        await vi.waitFor(() => expect(list.scrollTop).toBe(content.height));
        expect(scrollButton()).toBeNull();
      }
    });
  });

  it('puts a day separator before the first message and between days', () => {
    const day1 = new Date(2026, 11, 10, 9).getTime();
    const day2 = new Date(2026, 11, 11, 9).getTime();
    renderList([
      message('m1', { timestamp: day1 }),
      message('m2', { timestamp: day1 + 60_000 }),
      message('m3', { timestamp: day2 }),
    ]);
    expect(screen.getAllByRole('separator')).toHaveLength(2);
  });

  it('shows the empty text for an empty conversation', () => {
    renderList([]);
    expect(screen.getByText('No messages yet. Say something.')).toBeTruthy();
  });

  it.each<[DisplayStatus, string]>([
    ['read', 'Read by recipient'],
    ['delivered', 'Delivered to peer'],
    ['sent', 'Sent to network'],
    ['queued', 'Queued — peer is offline'],
    ['failed', 'Failed to send'],
  ])('marks an own %s message "%s"', (status, title) => {
    renderList([message('m1', { own: true, status })]);
    expect(screen.getByRole('img', { name: title })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Retry sending message' }) !== null).toBe(
      status === 'failed',
    );
  });

  it('retries a failed message', async () => {
    const { props } = renderList([message('m1', { own: true, status: 'failed' })]);
    await userEvent.click(screen.getByRole('button', { name: 'Retry sending message' }));
    expect(props.actions.onRetry).toHaveBeenCalledWith('m1');
  });

  it('offers edit and delete only on own messages, all reachable by keyboard', async () => {
    const { props } = renderList([message('theirs'), message('mine', { own: true })]);
    expect(screen.getAllByRole('button', { name: 'Reply to message' })).toHaveLength(2);
    expect(screen.getAllByRole('button', { name: 'Edit message' })).toHaveLength(1);
    const user = userEvent.setup();
    // Tab order: react, reply of the first; react, reply, edit, delete of the second.
    for (let i = 0; i < 5; i += 1) await user.tab();
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Edit message');
    await user.keyboard('{Enter}');
    expect(props.actions.onEditStart).toHaveBeenCalledWith('mine');
  });

  it('toggles a reaction from the picker and from its chip', async () => {
    const { props } = renderList([
      message('m1', { reactions: [{ emoji: '👍', count: 2, mine: true }] }),
    ]);
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'React to message' }));
    const picker = screen.getByRole('menu', { name: 'Quick reactions' });
    expect(
      within(picker)
        .getAllByRole('menuitem')
        .map((b) => b.textContent),
    ).toEqual(['👍', '❤️', '😂', '😮', '😢', '🎉']);
    await user.click(within(picker).getByRole('menuitem', { name: '🎉' }));
    await user.click(screen.getByRole('button', { name: '👍 reaction (2)' }));
    expect(vi.mocked(props.actions.onReact).mock.calls).toEqual([
      ['m1', '🎉'],
      ['m1', '👍'],
    ]);
  });

  it('edits in place: Enter saves the trimmed text, Escape cancels', async () => {
    const { props } = renderList([message('m1', { own: true, text: 'old' })], {
      editingId: 'm1',
    });
    const field = screen.getByRole('textbox', { name: 'Edit message' });
    const user = userEvent.setup();
    await user.clear(field);
    await user.type(field, '  new  {Enter}');
    expect(props.actions.onEditSave).toHaveBeenCalledWith('m1', 'new');
    await user.type(field, '{Escape}');
    expect(props.actions.onEditCancel).toHaveBeenCalled();
  });

  it('jumps from a quote to the original and outlines it', async () => {
    const messages = [
      ...many(300),
      message('reply', { quote: { id: 'm00010', senderLabel: 'bob', text: 'x'.repeat(100) } }),
    ];
    fakeLayout(messages.length);
    const { container } = renderList(messages);
    const quote = screen.getByRole('button', { name: /^bob: x+\.\.\.$/ });
    expect(quote.textContent).toBe(`bob: ${'x'.repeat(80)}...`);
    fireEvent.click(quote);
    const original = container.querySelector('[data-message-id="m00010"] .outline');
    expect(original).not.toBeNull();
    expect(Element.prototype.scrollIntoView).toHaveBeenCalled();
  });

  it('runs the read actions when the conversation opens', () => {
    const onReadPoint = vi.fn();
    renderList(many(3), { onReadPoint });
    expect(onReadPoint).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['at the end', ['m1', 'm2', 'm3']],
    ['above an own message sent later (it arrived late)', ['m1', 'm3', 'm2']],
  ])('runs the read actions again for a message that arrives %s', (_, order) => {
    const onReadPoint = vi.fn();
    const byId = {
      m1: message('m1'),
      m2: message('m2', { own: true }),
      m3: message('m3'),
    };
    const first = order.filter((id) => id !== 'm3').map((id) => byId[id as keyof typeof byId]);
    const { props, rerender } = renderList(first, { onReadPoint });
    onReadPoint.mockClear();
    const all = order.map((id) => byId[id as keyof typeof byId]);
    rerender(<MessageList {...props} rows={rowsOf(all)} />);
    expect(onReadPoint).toHaveBeenCalledTimes(1);
  });

  it('marks edited messages', () => {
    renderList([message('m1', { editedAt: Date.now() })]);
    expect(screen.getByText('(edited)').getAttribute('title')).toMatch(/^Edited /);
  });

  it.each<[string, (row: HTMLElement) => void]>([
    ['the pointer', (row) => fireEvent.mouseEnter(row)],
    [
      'focus',
      (row) => fireEvent.focus(within(row).getByRole('button', { name: 'Reply to message' })),
    ],
  ])('draws the action icons once %s reaches a row', (_, reach) => {
    const { container } = renderList([message('m1', { own: true }), message('m2')]);
    const row = container.querySelector<HTMLElement>('[data-message-id="m1"]')!;
    const icons = () =>
      within(row)
        .getAllByRole('button')
        .filter((b) => b.querySelector('svg'));
    const named = (b: HTMLElement) => b.getAttribute('aria-label');
    expect(icons().map(named)).not.toContain('Reply to message');
    reach(row);
    expect(icons().map(named)).toEqual(
      expect.arrayContaining([
        'React to message',
        'Reply to message',
        'Edit message',
        'Delete message',
      ]),
    );
  });
});
