import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { Composer, type ComposerProps } from './Composer';

function renderComposer(over: Partial<ComposerProps> = {}) {
  const props: ComposerProps = {
    name: 'bob',
    conversationKey: 'peer',
    replyTo: null,
    onSend: vi.fn(),
    onCancelReply: vi.fn(),
    onEditLast: vi.fn(),
    onTyping: vi.fn(),
    ...over,
  };
  render(<Composer {...props} />);
  const field = screen.getByPlaceholderText('Message bob...') as HTMLTextAreaElement;
  return { props, field, user: userEvent.setup() };
}

describe('Composer', () => {
  it('sends the trimmed text with Enter and breaks the line with Shift+Enter', async () => {
    const { props, field, user } = renderComposer();
    await user.type(field, '  hello{Shift>}{Enter}{/Shift}world  ');
    expect(field.value).toBe('  hello\nworld  ');
    await user.keyboard('{Enter}');
    expect(props.onSend).toHaveBeenCalledWith('hello\nworld', null);
    expect(field.value).toBe('');
    expect(props.onTyping).toHaveBeenLastCalledWith(false);
  });

  it('sends nothing for blank text', async () => {
    const { props, field, user } = renderComposer();
    await user.type(field, '   {Enter}');
    expect(props.onSend).not.toHaveBeenCalled();
  });

  it('sends with the reply target and drops the reply; Escape cancels it', async () => {
    const replyTo = { messageId: 'm1', senderLabel: 'yourself', text: 'y'.repeat(70) };
    const { props, field, user } = renderComposer({ replyTo });
    expect(screen.getByText(`${'y'.repeat(60)}...`, { exact: false })).toBeTruthy();
    expect(screen.getByText('yourself').tagName).toBe('STRONG');
    await user.type(field, '{Escape}');
    expect(props.onCancelReply).toHaveBeenCalledTimes(1);
    await user.type(field, 'hi{Enter}');
    expect(props.onSend).toHaveBeenCalledWith('hi', 'm1');
  });

  it('edits the last own message on Up only while empty', async () => {
    const { props, field, user } = renderComposer();
    await user.type(field, 'x{ArrowUp}');
    expect(props.onEditLast).not.toHaveBeenCalled();
    await user.clear(field);
    await user.type(field, '{ArrowUp}');
    expect(props.onEditLast).toHaveBeenCalledTimes(1);
  });

  it('holds at most 5000 characters and counts from 4500 on', () => {
    const { props, field } = renderComposer();
    expect(field.maxLength).toBe(5000);
    fireEvent.change(field, { target: { value: 'x'.repeat(4499) } });
    expect(screen.queryByText('4499/5000')).toBeNull();
    fireEvent.change(field, { target: { value: 'x'.repeat(4500) } });
    expect(screen.getByText('4500/5000').className).not.toContain('text-danger');
    fireEvent.change(field, { target: { value: 'x'.repeat(5000) } });
    expect(screen.getByText('5000/5000').className).toContain('text-danger');
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(props.onSend).toHaveBeenCalledWith('x'.repeat(5000), null);
  });
});
