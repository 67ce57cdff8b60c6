import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { AddContactDialog } from './AddContactDialog';

const ID = '0123456789abcdef'.repeat(4);

function open() {
  const onSend = vi.fn();
  const onClose = vi.fn();
  render(<AddContactDialog onSend={onSend} onClose={onClose} />);
  const field = screen.getByLabelText('Peer ID');
  const sendButton = screen.getByRole('button', { name: 'Send Request' }) as HTMLButtonElement;
  return { onSend, onClose, field, sendButton, user: userEvent.setup() };
}

describe('AddContactDialog', () => {
  it.each([
    ['63 hex digits', ID.slice(1), false],
    ['a non-hex character', ID.slice(1) + 'g', false],
    ['65 hex digits', ID + 'a', false],
    ['64 digits in upper case', ID.toUpperCase(), true],
    ['64 digits with blanks around', `  ${ID} `, true],
  ])('with %s the request can be sent: %s', async (_case, text, valid) => {
    const { field, sendButton, user } = open();
    await user.type(field, text);
    expect(sendButton.disabled).toBe(!valid);
    expect(screen.queryByText('Invalid peer ID format (must be 64 hex characters)') !== null).toBe(
      !valid,
    );
    expect(field.getAttribute('aria-invalid')).toBe(String(!valid));
  });

  it('keeps Tab and Shift+Tab inside the dialog', async () => {
    render(<button type="button">behind the dialog</button>);
    const { field, sendButton, user } = open();
    await user.type(field, ID);
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    const order: Element[] = [];
    for (let i = 0; i < 4; i += 1) {
      await user.tab();
      order.push(document.activeElement!);
    }
    expect(order).toEqual([cancel, sendButton, field, cancel]);
    await user.tab({ shift: true });
    await user.tab({ shift: true });
    expect(document.activeElement).toBe(sendButton);
  });

  it('shows the hint while the field is empty', () => {
    open();
    expect(screen.getByText('The hexadecimal peer ID (public key)')).toBeTruthy();
  });

  it('sends the trimmed ID in lower case with Enter, then closes', async () => {
    const { field, onSend, onClose, user } = open();
    await user.type(field, ` ${ID.toUpperCase()} {Enter}`);
    expect(onSend).toHaveBeenCalledWith(ID);
    expect(onClose).toHaveBeenCalled();
  });

  it('closes without sending on Escape and on Cancel', async () => {
    const { field, onSend, onClose, user } = open();
    await user.type(field, `${ID}{Escape}`);
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(onSend).not.toHaveBeenCalled();
  });
});
