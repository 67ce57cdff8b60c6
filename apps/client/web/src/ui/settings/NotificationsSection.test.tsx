import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SOUND_NAMES } from '../../notifications/notificationSettings';
import { resetSoundsForTest } from '../../notifications/sounds';
import { NOTIFICATIONS_KEY, SOUND_CHOICE_KEY, SOUNDS_KEY } from '../../lib/storageKeys';
import { FakeAudio } from '../../test/fakeNotification';
import { NotificationsSection } from './NotificationsSection';

describe('NotificationsSection', () => {
  beforeEach(() => {
    FakeAudio.install();
    resetSoundsForTest();
    vi.spyOn(console, 'log').mockImplementation(() => {});
  });

  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it.each([
    ['Desktop notifications', NOTIFICATIONS_KEY],
    ['Notification sounds', SOUNDS_KEY],
  ])('"%s" reads and stores its key', async (label, key) => {
    localStorage.setItem(key, 'false');
    const user = userEvent.setup();
    render(<NotificationsSection touchFirstApple={false} />);
    const box = screen.getByRole('checkbox', { name: label }) as HTMLInputElement;
    expect(box.checked).toBe(false);
    await user.click(box);
    expect(localStorage.getItem(key)).toBe('true');
    await user.click(box);
    expect(localStorage.getItem(key)).toBe('false');
  });

  it('names the switch "Notifications" on a touch-first Apple device', () => {
    render(<NotificationsSection touchFirstApple />);
    expect(screen.getByRole('checkbox', { name: 'Notifications' })).toBeTruthy();
  });

  it('lists the sounds in order while sounds are on, and a press stores and plays it', async () => {
    localStorage.setItem(SOUND_CHOICE_KEY, 'aim');
    const user = userEvent.setup();
    render(<NotificationsSection touchFirstApple={false} />);
    const buttons = screen.getByRole('group', { name: 'Message sound' }).querySelectorAll('button');
    expect([...buttons].map((b) => b.textContent)).toEqual([...SOUND_NAMES]);
    expect(screen.getByRole('button', { name: 'aim' }).getAttribute('aria-pressed')).toBe('true');

    await user.click(screen.getByRole('button', { name: 'steam' }));
    expect(localStorage.getItem(SOUND_CHOICE_KEY)).toBe('steam');
    expect(screen.getByRole('button', { name: 'steam' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: 'aim' }).getAttribute('aria-pressed')).toBe('false');
    const played = FakeAudio.made.filter((audio) => audio.play.mock.calls.length > 0);
    expect(played.map((audio) => audio.src)).toEqual(['/sounds/steam.mp3']);

    await user.click(screen.getByRole('checkbox', { name: 'Notification sounds' }));
    expect(screen.queryByRole('group', { name: 'Message sound' })).toBeNull();
  });
});
