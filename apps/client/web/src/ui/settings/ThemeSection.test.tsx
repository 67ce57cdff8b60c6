import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { THEME_KEY } from '../../lib/storageKeys';
import { ThemeSection } from './ThemeSection';

describe('ThemeSection', () => {
  it.each([
    [null, 'true'],
    ['blue', 'true'],
    ['light', 'false'],
  ])('with %s stored, the switch starts at aria-checked=%s', (stored, checked) => {
    if (stored !== null) localStorage.setItem(THEME_KEY, stored);
    render(<ThemeSection />);
    expect(
      screen.getByRole('switch', { name: 'Toggle dark mode' }).getAttribute('aria-checked'),
    ).toBe(checked);
  });

  it('flips the root class at once and stores each choice, by keyboard too', async () => {
    const root = document.documentElement;
    root.classList.add('dark');
    const user = userEvent.setup();
    render(<ThemeSection />);
    const toggle = screen.getByRole('switch', { name: 'Toggle dark mode' });

    await user.click(toggle);
    expect(root.classList.contains('dark')).toBe(false);
    expect(localStorage.getItem(THEME_KEY)).toBe('light');
    expect(toggle.getAttribute('aria-checked')).toBe('false');

    toggle.focus();
    await user.keyboard(' ');
    expect(root.classList.contains('dark')).toBe(true);
    expect(localStorage.getItem(THEME_KEY)).toBe('dark');
    expect(toggle.getAttribute('aria-checked')).toBe('true');
  });
});
