import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../lib/bridge';
import { openNotificationTarget } from '../../notifications/notificationTarget';
import { BOB, fakeAppSession, ME } from '../../test/fakeAppSession';
import { coreFails } from '../../test/fakeCore';
import { UPDATE_CHECK_INTERVAL_MS } from '../../settings/updateChecks';
import { createUpdates } from '../../settings/updates';
import { AppSessionContext } from '../session/AppSessionContext';
import { UpdatesContext } from '../updates/UpdatesContext';
import { Frame } from './Frame';

const CAROL = 'c'.repeat(64);
const DAVE = 'd'.repeat(64);

function renderFrame(fixture = fakeAppSession()) {
  fixture.ready.set();
  render(
    <AppSessionContext.Provider value={fixture.session}>
      <Frame />
    </AppSessionContext.Provider>,
  );
  return { ...fixture, user: userEvent.setup() };
}

describe('Frame', () => {
  afterEach(() => setTransport(null));

  it('lists contacts by their latest message and requests apart, and opens a conversation', async () => {
    const fixture = fakeAppSession();
    const { contacts, messages } = fixture.session;
    contacts.put(
      { peerId: BOB, displayName: 'bob', addedAt: 3, status: 'accepted', direction: 'outgoing' },
      'local',
    );
    contacts.put(
      {
        peerId: CAROL,
        displayName: 'carol',
        addedAt: 1,
        status: 'accepted',
        direction: 'incoming',
      },
      'local',
    );
    contacts.put(
      { peerId: DAVE, displayName: 'dave', addedAt: 2, status: 'pending', direction: 'incoming' },
      'local',
    );
    messages.addMessage({
      id: '01A',
      senderPeerId: CAROL,
      senderName: 'carol',
      recipientPeerId: ME,
      body: 'hey',
      timestamp: 5,
      encrypted: false,
      messageType: 'text',
    });
    const { user, actions } = renderFrame(fixture);
    const list = screen.getByRole('region', { name: 'contacts' });
    expect(
      within(list)
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['carol (offline)', 'bob (offline)']);
    const requests = screen.getByRole('region', { name: 'contact requests' });
    await user.click(within(requests).getByRole('button', { name: 'accept' }));
    expect(actions.respondToContactRequest).toHaveBeenCalledWith(DAVE, true);
    await user.click(within(list).getByRole('button', { name: /carol/ }));
    expect(screen.getByRole('region', { name: 'Conversation with carol' })).toBeTruthy();
    expect(screen.getByText('hey')).toBeTruthy();
  });

  it('opens the conversation of a hit from elsewhere and outlines the message there', async () => {
    Element.prototype.scrollIntoView = vi.fn();
    const fixture = fakeAppSession({ identity: { public_key: ME, display_name: 'me' } as never });
    const { contacts, messages } = fixture.session;
    for (const [peerId, displayName] of [
      [BOB, 'bob'],
      [CAROL, 'carol'],
    ] as const) {
      contacts.put(
        { peerId, displayName, addedAt: 1, status: 'accepted', direction: 'outgoing' },
        'local',
      );
    }
    const carolSays = {
      id: '01C',
      senderPeerId: CAROL,
      senderName: 'carol',
      recipientPeerId: ME,
      body: 'meet at noon',
      timestamp: 5,
      encrypted: false,
      messageType: 'text',
    };
    messages.addMessage(carolSays);
    fixture.core.answer('db_search_messages', [
      { messageId: '01C', snippet: 'meet at <mark>noon</mark>', senderName: 'carol', timestamp: 5 },
    ]);
    const { user } = renderFrame(fixture);
    await user.click(
      within(screen.getByRole('region', { name: 'contacts' })).getByRole('button', { name: /bob/ }),
    );
    await user.click(screen.getByRole('button', { name: 'Search messages' }));
    await user.type(screen.getByPlaceholderText('Search all messages...'), 'noon');
    const hit = await screen.findByRole('option');
    expect(hit.textContent).toContain('in carol');
    await user.keyboard('{Enter}');
    expect(screen.getByRole('region', { name: 'Conversation with carol' })).toBeTruthy();
    expect(screen.getByText('meet at noon').closest('.outline-primary')).not.toBeNull();
    expect(screen.queryByPlaceholderText('Search all messages...')).toBeNull();
  });

  it("shows the core's text while the contacts cannot be loaded, and hides it once they can", async () => {
    const { session, core } = renderFrame();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    core.answer('db_get_contacts', coreFails('database is locked'));
    await act(() => session.contacts.load());
    expect(screen.getByRole('alert').textContent).toBe('database is locked');
    core.answer('db_get_contacts', () => []);
    await act(() => session.contacts.load());
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('looks for a release at once and every minute while shown, and stops when it goes away', async () => {
    vi.useFakeTimers();
    try {
      const fixture = fakeAppSession();
      fixture.ready.set();
      const check = vi.fn(() => Promise.resolve(null));
      const updates = createUpdates({ check, status: vi.fn(), relaunch: vi.fn() });
      const { unmount } = render(
        <UpdatesContext.Provider value={updates}>
          <AppSessionContext.Provider value={fixture.session}>
            <Frame />
          </AppSessionContext.Provider>
        </UpdatesContext.Provider>,
      );
      expect(check).toHaveBeenCalledTimes(1);
      await act(() => vi.advanceTimersByTimeAsync(2 * UPDATE_CHECK_INTERVAL_MS));
      expect(check).toHaveBeenCalledTimes(3);
      unmount();
      await vi.advanceTimersByTimeAsync(3 * UPDATE_CHECK_INTERVAL_MS);
      expect(check).toHaveBeenCalledTimes(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it('sends a contact request from the dialog in lower case', async () => {
    const { user, actions } = renderFrame();
    await user.click(screen.getByRole('button', { name: 'Add contact' }));
    await user.type(screen.getByRole('textbox', { name: 'Peer ID' }), `${'AB'.repeat(32)}{Enter}`);
    expect(actions.sendContactRequest).toHaveBeenCalledWith('ab'.repeat(32));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('opens and closes the settings, and the sidebar remembers being closed', async () => {
    const { user, setNetwork } = renderFrame();
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    expect(screen.getByRole('region', { name: 'Identity' })).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Close settings' }));
    act(() => setNetwork({ topology: { servers: [], peers: [] } }));
    expect(screen.getByText('Select a peer or group to start chatting.')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Collapse sidebar' }));
    expect(window.localStorage.getItem('kelvoran:sidebar')).toBe('false');
    expect(screen.getByText('Open the sidebar to select a peer or group.')).toBeTruthy();
  });

  it('opens what a clicked notification was about', async () => {
    const fixture = fakeAppSession();
    fixture.session.contacts.put(
      { peerId: BOB, displayName: 'bob', addedAt: 3, status: 'accepted', direction: 'outgoing' },
      'local',
    );
    const { user } = renderFrame(fixture);
    vi.spyOn(window, 'focus').mockImplementation(() => {});
    act(() => openNotificationTarget(BOB));
    expect(screen.getByRole('region', { name: 'Conversation with bob' })).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Collapse sidebar' }));
    expect(screen.queryByRole('region', { name: 'contacts' })).toBeNull();
    act(() => openNotificationTarget('contact-requests'));
    expect(screen.getByRole('region', { name: 'contacts' })).toBeTruthy();
  });
});
