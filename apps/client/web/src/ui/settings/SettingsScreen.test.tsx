import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { SettingsScreen, type SettingsScreenProps } from './SettingsScreen';

function renderSettings(over: Partial<SettingsScreenProps> = {}) {
  const props: SettingsScreenProps = {
    identity: { peerId: 'a'.repeat(64), fingerprint: 'aaaa bbbb' },
    sidebarOpen: true,
    onOpenSidebar: vi.fn(),
    onClose: vi.fn(),
    onRotate: vi.fn(() => Promise.resolve()),
    onClearMessages: vi.fn(() => Promise.resolve()),
    onClearKnownKeys: vi.fn(() => Promise.resolve()),
    onReset: vi.fn(() => Promise.resolve()),
    ...over,
  };
  render(<SettingsScreen {...props} />);
  return { props, user: userEvent.setup() };
}

async function fillRotation(user: ReturnType<typeof userEvent.setup>, newPassword: string) {
  await user.click(screen.getByRole('button', { name: 'Rotate keypair' }));
  await user.type(screen.getByLabelText('Current password'), 'old-secret');
  await user.type(screen.getByLabelText('New username'), '  bob2 ');
  await user.type(screen.getByLabelText('New password (min 8 characters)'), newPassword);
  await user.type(screen.getByLabelText('Confirm new password'), newPassword);
}

describe('SettingsScreen', () => {
  it('shows its sections in order', () => {
    renderSettings();
    expect(screen.getAllByRole('region').map((r) => r.getAttribute('aria-label'))).toEqual([
      'Identity',
      'Rotate Identity',
      'Danger Zone',
    ]);
    expect(screen.getByText('aaaa bbbb')).toBeTruthy();
  });

  it('rotates with the trimmed username once the form passes its checks', async () => {
    const { props, user } = renderSettings();
    await fillRotation(user, 'qwerty123');
    await user.click(screen.getByRole('button', { name: 'Confirm rotation' }));
    expect(screen.getByRole('alert').textContent).toBe(
      'Password is too common. Choose a stronger password.',
    );
    expect(props.onRotate).not.toHaveBeenCalled();
    await user.clear(screen.getByLabelText('New password (min 8 characters)'));
    await user.clear(screen.getByLabelText('Confirm new password'));
    await user.type(screen.getByLabelText('New password (min 8 characters)'), 'Fresh-Pass-42');
    await user.type(screen.getByLabelText('Confirm new password'), 'Fresh-Pass-42');
    await user.click(screen.getByRole('button', { name: 'Confirm rotation' }));
    expect(props.onRotate).toHaveBeenCalledWith({
      currentPassword: 'old-secret',
      newUsername: 'bob2',
      newPassword: 'Fresh-Pass-42',
    });
    expect(screen.getByRole('button', { name: 'Rotating...' })).toBeTruthy();
  });

  it("shows the core's text when rotation fails, and keeps the fields after Cancel", async () => {
    const { user } = renderSettings({
      onRotate: () => Promise.reject(new Error('Wrong password')),
    });
    await fillRotation(user, 'Fresh-Pass-42');
    await user.click(screen.getByRole('button', { name: 'Confirm rotation' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Wrong password');
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    await user.click(screen.getByRole('button', { name: 'Rotate keypair' }));
    expect((screen.getByLabelText('New username') as HTMLInputElement).value).toBe('  bob2 ');
  });

  it.each([
    ['Delete all messages', 'Permanently delete all chat history.', 'onClearMessages'],
    [
      'Delete all known keys',
      'Remove all TOFU-pinned peer keys. Keys will be re-pinned on next connection.',
      'onClearKnownKeys',
    ],
  ] as const)('asks before "%s" and acts only on Confirm', async (button, question, action) => {
    const { props, user } = renderSettings();
    await user.click(screen.getByRole('button', { name: button }));
    expect(screen.getByText(question)).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(props[action]).not.toHaveBeenCalled();
    await user.click(screen.getByRole('button', { name: button }));
    await user.click(screen.getByRole('button', { name: 'Confirm' }));
    expect(props[action]).toHaveBeenCalled();
  });

  it('shows a failed reset in an alert', async () => {
    const { user } = renderSettings({ onReset: () => Promise.reject(new Error('disk full')) });
    await user.click(screen.getByRole('button', { name: 'Reset identity' }));
    await user.click(screen.getByRole('button', { name: 'Confirm reset' }));
    expect((await screen.findByRole('alertdialog')).textContent).toContain('disk full');
  });
});
