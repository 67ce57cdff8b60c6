import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../lib/bridge';
import { STATUS_POLL_MS } from '../../settings/updateStatusPoll';
import { deferred } from '../../test/fakeCore';
import { fakeUpdater, release } from '../../test/fakeUpdater';
import { UpdateBannerContainer } from './UpdateBannerContainer';
import { UpdatesContext } from './UpdatesContext';
import { figureText } from './updateTexts';

function renderBanner() {
  const fixture = fakeUpdater();
  render(
    <UpdatesContext.Provider value={fixture.updates}>
      <UpdateBannerContainer />
    </UpdatesContext.Provider>,
  );
  const find = async (version: string) => {
    fixture.core.answer('plugin:updater|check', release(version));
    await act(() => fixture.updates.checkNow());
  };
  return { ...fixture, find };
}

describe('UpdateBanner', () => {
  beforeEach(() => vi.spyOn(console, 'log').mockImplementation(() => {}));

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    setTransport(null);
  });

  it('offers a found release until dismissed, and again only for another version', async () => {
    const { find } = renderBanner();
    const user = userEvent.setup();
    expect(screen.queryByRole('status')).toBeNull();
    await find('1.2.0');
    expect(screen.getByRole('status').textContent).toContain('v1.2.0 available');
    expect(screen.getByRole('button', { name: 'Update' })).toBeTruthy();

    await user.click(screen.getByRole('button', { name: 'Dismiss update notification' }));
    expect(screen.queryByRole('status')).toBeNull();
    await find('1.2.0');
    expect(screen.queryByRole('status')).toBeNull();
    await find('1.3.0');
    expect(screen.getByRole('status').textContent).toContain('v1.3.0 available');
  });

  it('shows "Installing..." without buttons, then the download figure once the host has one', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { core, find } = renderBanner();
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const installed = deferred<null>();
    core.answer('plugin:updater|download_and_install', () => installed.promise);
    await find('1.2.0');
    await user.click(screen.getByRole('button', { name: 'Update' }));
    const banner = screen.getByRole('status');
    expect(banner.textContent).toBe('Installing...');
    expect(screen.queryAllByRole('button')).toEqual([]);

    core.answer('plugin:updater|status', { phase: 'downloading', downloaded: 425, total: 1000 });
    await act(() => vi.advanceTimersByTimeAsync(STATUS_POLL_MS));
    expect(banner.textContent).toBe('Installing...Downloading update... 42 %');
  });
});

describe('figureText', () => {
  it.each([
    [{ downloaded: 425, total: 1000 }, '42 %'],
    [{ downloaded: 999, total: 1000 }, '99 %'],
    [{ downloaded: 1000, total: 1000 }, '100 %'],
    [{ downloaded: 1200, total: 1000 }, '100 %'],
    [{ downloaded: 3.5 * 1024 * 1024, total: null }, '3.5 MB'],
  ])('%o reads "%s"', (figure, text) => {
    expect(figureText(figure)).toBe(text);
  });
});
