import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createUpdates } from '../../settings/updates';
import { UpdatesContext } from '../updates/UpdatesContext';
import { SAVED_FOR_MS } from './DisplayNameSection';
import { SettingsScreen, type SettingsScreenProps } from './SettingsScreen';

function renderSettings(over: Partial<SettingsScreenProps> = {}) {
  const props: SettingsScreenProps = {
    identity: { peerId: 'a'.repeat(64), fingerprint: 'aaaa bbbb', displayName: 'alice' },
    sidebarOpen: true,
    onOpenSidebar: vi.fn(),
    onClose: vi.fn(),
    onSaveDisplayName: vi.fn(() => Promise.resolve()),
    onRotate: vi.fn(() => Promise.resolve()),
    onClearMessages: vi.fn(() => Promise.resolve()),
    onClearKnownKeys: vi.fn(() => Promise.resolve()),
    onReset: vi.fn(() => Promise.resolve()),
    ...over,
  };
  const updater = { check: vi.fn(), status: vi.fn(), relaunch: vi.fn() };
  render(
    <UpdatesContext.Provider value={createUpdates(updater)}>
      <SettingsScreen {...props} />
    </UpdatesContext.Provider>,
  );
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
    renderSettings({ touchFirstApple: false });
    expect(screen.getAllByRole('region').map((r) => r.getAttribute('aria-label'))).toEqual([
      'Display Name',
      'Identity',
      'Rotate Identity',
      'Discovery Nodes',
      'Notifications',
      'Theme',
      'Audio Devices',
      'Updates',
      'Danger Zone',
    ]);
    expect(screen.getByText('aaaa bbbb')).toBeTruthy();
  });

  it('has no Updates section on a touch-first Apple device', () => {
    renderSettings({ touchFirstApple: true });
    expect(screen.queryByRole('region', { name: 'Updates' })).toBeNull();
    expect(screen.getByRole('region', { name: 'Danger Zone' })).toBeTruthy();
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

  describe('display name', () => {
    afterEach(() => vi.useRealTimers());

    it.each([
      ['   ', 'Name cannot be empty'],
      [` ${'x'.repeat(51)} `, 'Name must be 50 characters or fewer'],
    ])('refuses %j with "%s" and calls nothing', async (typed, refusal) => {
      const { props, user } = renderSettings();
      const field = screen.getByPlaceholderText('Display name') as HTMLInputElement;
      // The field itself stops at 50; a longer name can only come from a paste past the limit.
      field.removeAttribute('maxLength');
      await user.clear(field);
      await user.type(field, typed);
      await user.click(screen.getByRole('button', { name: 'Save' }));
      expect(screen.getByRole('alert').textContent).toBe(refusal);
      expect(props.onSaveDisplayName).not.toHaveBeenCalled();
    });

    it('takes at most 50 characters in the field', async () => {
      const { user } = renderSettings();
      const field = screen.getByPlaceholderText('Display name') as HTMLInputElement;
      await user.clear(field);
      await user.type(field, 'y'.repeat(60));
      expect(field.value).toBe('y'.repeat(50));
    });

    it('saves the trimmed name, shows "..." then "Saved" for two seconds', async () => {
      vi.useFakeTimers({ shouldAdvanceTime: true });
      let finish = () => {};
      const { props, user } = renderSettings({
        onSaveDisplayName: vi.fn(() => new Promise<void>((resolve) => (finish = resolve))),
      });
      const field = screen.getByPlaceholderText('Display name') as HTMLInputElement;
      expect(field.value).toBe('alice');
      await user.clear(field);
      await user.type(field, '  bob  {Enter}');
      expect(props.onSaveDisplayName).toHaveBeenCalledWith('bob');
      expect(screen.getByRole('button', { name: '...' })).toBeTruthy();
      await act(async () => finish());
      expect(screen.getByText('Saved')).toBeTruthy();
      act(() => vi.advanceTimersByTime(SAVED_FOR_MS));
      expect(screen.queryByText('Saved')).toBeNull();
    });

    it("shows the core's error, and the Danger Zone's, under the field", async () => {
      const { user } = renderSettings({
        onSaveDisplayName: () => Promise.reject(new Error('no identity loaded')),
        onClearKnownKeys: () => Promise.reject(new Error('database is locked')),
      });
      await user.click(screen.getByRole('button', { name: 'Save' }));
      expect((await screen.findByRole('alert')).textContent).toBe('no identity loaded');
      await user.click(screen.getByRole('button', { name: 'Delete all known keys' }));
      await user.click(screen.getByRole('button', { name: 'Confirm' }));
      const line = await screen.findByText('database is locked');
      expect(screen.getByRole('region', { name: 'Display Name' }).contains(line)).toBe(true);
    });
  });
});
