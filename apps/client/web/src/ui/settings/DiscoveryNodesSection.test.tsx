import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { DEFAULT_DISCOVERY_URL } from '../../config';
import { normalizeServerUrl } from '../../network/discoveryUrl';
import {
  GEO_KEY,
  KNOWN_SERVERS_KEY,
  PREFERRED_SERVER_KEY,
  SHARE_LOCATION_KEY,
} from '../../lib/storageKeys';
import { DiscoveryNodesSection } from './DiscoveryNodesSection';

const DEFAULT = normalizeServerUrl(DEFAULT_DISCOVERY_URL) ?? DEFAULT_DISCOVERY_URL;
const OTHER = 'wss://relay.example.org';

function rows() {
  return screen.getAllByRole('listitem').map((item) => item.textContent);
}

describe('DiscoveryNodesSection', () => {
  it('offers neither button while only the default server is known', () => {
    render(<DiscoveryNodesSection />);
    expect(rows()).toEqual([DEFAULT]);
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('lists the default first, marks the preferred one, and forgets each choice apart', async () => {
    localStorage.setItem(KNOWN_SERVERS_KEY, JSON.stringify([OTHER]));
    localStorage.setItem(PREFERRED_SERVER_KEY, OTHER);
    const user = userEvent.setup();
    render(<DiscoveryNodesSection />);
    expect(rows()).toEqual([DEFAULT, `${OTHER} (preferred)`]);

    await user.click(screen.getByRole('button', { name: 'Clear preference' }));
    expect(localStorage.getItem(PREFERRED_SERVER_KEY)).toBeNull();
    expect(localStorage.getItem(KNOWN_SERVERS_KEY)).not.toBeNull();
    expect(rows()).toEqual([DEFAULT, OTHER]);
    expect(screen.queryByRole('button', { name: 'Clear preference' })).toBeNull();

    await user.click(screen.getByRole('button', { name: 'Reset to primary' }));
    expect(localStorage.getItem(KNOWN_SERVERS_KEY)).toBeNull();
    expect(rows()).toEqual([DEFAULT]);
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('shares the location only once the user ticks the box, and forgets it when unticked', async () => {
    localStorage.setItem(GEO_KEY, JSON.stringify({ geo: { lat: 1, lng: 2 }, ts: 1 }));
    localStorage.setItem(SHARE_LOCATION_KEY, 'yes');
    const onShareLocationChange = vi.fn();
    const user = userEvent.setup();
    render(<DiscoveryNodesSection />);
    const box = screen.getByRole('checkbox', { name: 'Share my approximate location' });
    expect(box).toHaveProperty('checked', false);
    expect(
      screen.getByText(
        'Your position, rounded to about 10 km, goes to the discovery server you use.',
      ),
    ).toBeTruthy();

    await user.click(box);
    expect(localStorage.getItem(SHARE_LOCATION_KEY)).toBe('true');
    expect(box).toHaveProperty('checked', true);
    await user.click(box);
    expect(localStorage.getItem(SHARE_LOCATION_KEY)).toBe('false');
    expect(localStorage.getItem(GEO_KEY)).toBeNull();
    expect(box).toHaveProperty('checked', false);

    cleanupAndRender(onShareLocationChange);
    await user.click(screen.getByRole('checkbox'));
    expect(onShareLocationChange).toHaveBeenCalledWith(true);
  });
});

function cleanupAndRender(onShareLocationChange: (on: boolean) => void) {
  cleanup();
  render(<DiscoveryNodesSection onShareLocationChange={onShareLocationChange} />);
}
