import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../lib/bridge';
import type { UpdateSnapshot } from '../../settings/updateStore';
import { coreFails } from '../../test/fakeCore';
import { fakeUpdater, release } from '../../test/fakeUpdater';
import { UpdatesContext } from '../updates/UpdatesContext';
import { UpdatesSection } from './UpdatesSection';
import { UpdatesSectionContainer } from './UpdatesSectionContainer';

const BASE: UpdateSnapshot = {
  version: null,
  dismissed: false,
  installing: false,
  progress: null,
  manual: { state: 'none' },
};

describe('UpdatesSection', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  afterEach(() => {
    vi.restoreAllMocks();
    setTransport(null);
  });

  it.each<[string, Partial<UpdateSnapshot>, string, string[]]>([
    ['checking', { manual: { state: 'checking' } }, 'Checking...', []],
    ['idle', {}, 'Check for updates', ['Check for updates']],
    [
      'up to date',
      { manual: { state: 'up-to-date' } },
      "You're on the latest versionCheck again",
      ['Check again'],
    ],
    [
      'failed',
      { manual: { state: 'failed', error: 'error sending request' } },
      'error sending requestRetry',
      ['Retry'],
    ],
    [
      'available (also after a dismissal or a failed manual check)',
      { version: '1.2.0', dismissed: true, manual: { state: 'failed', error: 'x' } },
      'Update available: 1.2.0Download and install',
      ['Download and install'],
    ],
    [
      'downloading, no figure yet',
      { version: '1.2.0', installing: true },
      'Downloading update...',
      [],
    ],
    [
      'downloading',
      { version: '1.2.0', installing: true, progress: { downloaded: 42, total: 100 } },
      'Downloading update... 42 %',
      [],
    ],
  ])('%s', (_, over, text, buttons) => {
    render(<UpdatesSection state={{ ...BASE, ...over }} onCheck={vi.fn()} onInstall={vi.fn()} />);
    const section = screen.getByRole('region', { name: 'Updates' });
    expect(section.textContent).toBe(`Updates${text}`);
    expect(
      within(section)
        .queryAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(buttons);
    const bold = section.querySelector('strong')?.textContent ?? null;
    expect(bold).toBe(text.startsWith('Update available') ? '1.2.0' : null);
  });

  describe('over the page’s update state', () => {
    function renderSection() {
      const fixture = fakeUpdater();
      render(
        <UpdatesContext.Provider value={fixture.updates}>
          <UpdatesSectionContainer />
        </UpdatesContext.Provider>,
      );
      return { ...fixture, user: userEvent.setup() };
    }

    it('a check without network ends failed, and "Retry" checks again', async () => {
      const { core, user } = renderSection();
      core.answer('plugin:updater|check', coreFails('error sending request'));
      await user.click(screen.getByRole('button', { name: 'Check for updates' }));
      expect(await screen.findByText('error sending request')).toBeTruthy();
      expect(screen.queryByText("You're on the latest version")).toBeNull();

      core.answer('plugin:updater|check', null);
      await user.click(screen.getByRole('button', { name: 'Retry' }));
      expect(await screen.findByText("You're on the latest version")).toBeTruthy();
    });

    it('shows a release the periodic check found, and offers it again after a failed install', async () => {
      const { core, updates, user } = renderSection();
      core.answer('plugin:updater|check', release('1.2.0'));
      core.answer('plugin:updater|download_and_install', coreFails('disk full'));
      await act(async () => {
        updates.startChecks()();
      });
      expect(await screen.findByText('1.2.0')).toBeTruthy();
      await user.click(screen.getByRole('button', { name: 'Download and install' }));
      expect(await screen.findByRole('button', { name: 'Download and install' })).toBeTruthy();
      expect(core.commands).toContain('plugin:updater|download_and_install');
      expect(core.commands).not.toContain('plugin:process|restart');
    });
  });
});
