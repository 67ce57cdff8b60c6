import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { DEFAULT_DISCOVERY_URL } from '../../config';
import { normalizeServerUrl } from '../../network/discoveryUrl';
import { KNOWN_SERVERS_KEY, PREFERRED_SERVER_KEY } from '../../lib/storageKeys';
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
});
