import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { Sidebar, type SidebarProps } from './Sidebar';
import { contactLabel, type ContactRow } from './sidebarRows';

const ME = 'a'.repeat(64);
const BOB = 'b'.repeat(64);
const CAROL = 'c'.repeat(64);

function renderSidebar(over: Partial<SidebarProps> = {}) {
  const props: SidebarProps = {
    appVersion: '0.6.8',
    nodes: [],
    selectedNode: null,
    requests: [],
    contacts: [],
    groups: [],
    groupCandidates: [],
    contactsError: null,
    selectedId: null,
    localPeer: { peerId: ME, displayName: 'alice', fingerprint: 'ab12 cd34' },
    settingsOpen: false,
    otherDevicesOnline: 0,
    sync: { catchingUp: false, messages: 0, paused: false },
    onAddContact: vi.fn(),
    onCollapse: vi.fn(),
    onSelectNode: vi.fn(),
    onAnswerRequest: vi.fn(),
    onSelectContact: vi.fn(),
    onSelectGroup: vi.fn(),
    onCreateGroup: vi.fn(() => Promise.resolve()),
    onToggleSettings: vi.fn(),
    ...over,
  };
  render(<Sidebar {...props} />);
  return { props, user: userEvent.setup() };
}

const contact = (over: Partial<ContactRow>): ContactRow => ({
  peerId: BOB,
  name: 'bob',
  presence: 'online',
  isBot: false,
  unread: 0,
  isSelf: false,
  ...over,
});

describe('contactLabel', () => {
  it.each([
    [contact({}), 'bob'],
    [contact({ presence: 'away' }), 'bob (away)'],
    [contact({ presence: 'offline' }), 'bob (offline)'],
    [contact({ isSelf: true, name: 'me', presence: 'offline' }), 'me (you)'],
  ])('%j → %s', (row, label) => {
    expect(contactLabel(row)).toBe(label);
  });
});

describe('Sidebar', () => {
  it('shows the product, version and its two header buttons', async () => {
    const { props, user } = renderSidebar();
    expect(screen.getByText('kelvoran')).toBeTruthy();
    expect(screen.getByText('v0.6.8')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Add contact' }));
    await user.click(screen.getByRole('button', { name: 'Collapse sidebar' }));
    expect(props.onAddContact).toHaveBeenCalled();
    expect(props.onCollapse).toHaveBeenCalled();
  });

  it('lists nodes without their scheme, with their peer counts', async () => {
    const { props, user } = renderSidebar({
      nodes: [
        { url: 'ws://127.0.0.1:8787', peerCount: 3, state: 'connected' },
        { url: 'wss://b.example', peerCount: 0, state: 'switching' },
      ],
    });
    const nodes = screen.getByRole('region', { name: 'nodes' });
    expect(within(nodes).getByText('127.0.0.1:8787')).toBeTruthy();
    expect(within(nodes).getByText('b.example')).toBeTruthy();
    await user.click(within(nodes).getByText('b.example'));
    expect(props.onSelectNode).toHaveBeenCalledWith('wss://b.example');
  });

  it('answers contact requests with accept and decline', async () => {
    const { props, user } = renderSidebar({
      requests: [{ peerId: CAROL, name: 'Unknown (cccccc)' }],
    });
    const requests = screen.getByRole('region', { name: 'contact requests' });
    expect(within(requests).getByText('Unknown (cccccc)')).toBeTruthy();
    await user.click(within(requests).getByRole('button', { name: 'accept' }));
    await user.click(within(requests).getByRole('button', { name: 'decline' }));
    expect(vi.mocked(props.onAnswerRequest).mock.calls).toEqual([
      [CAROL, true],
      [CAROL, false],
    ]);
  });

  it('lists contacts in the given order with unread badges, bot marks and presence', async () => {
    const { props, user } = renderSidebar({
      contacts: [
        contact({ peerId: CAROL, name: 'carol', unread: 3, isBot: true }),
        contact({ presence: 'offline' }),
        contact({ peerId: ME, name: 'alice', isSelf: true, presence: 'offline' }),
      ],
    });
    const list = screen.getByRole('region', { name: 'contacts' });
    const rows = within(list).getAllByRole('button');
    expect(rows.map((row) => row.textContent)).toEqual([
      'carolbot3',
      'bob (offline)',
      'alice (you)',
    ]);
    expect(within(rows[0]!).getByLabelText('3 unread')).toBeTruthy();
    expect(within(rows[0]!).getByText('bot')).toBeTruthy();
    expect(within(rows[0]!).getByText('carol').className).toContain('font-bold');
    // The user's own ID always shows online.
    expect(rows[2]!.querySelector('[data-presence]')?.getAttribute('data-presence')).toBe('online');
    await user.click(rows[1]!);
    expect(props.onSelectContact).toHaveBeenCalledWith(BOB);
  });

  it('cuts a long name and keeps the whole in the tooltip', () => {
    const long = 'x'.repeat(200);
    renderSidebar({ contacts: [contact({ name: long })] });
    expect(screen.getByText(long).getAttribute('title')).toBe(long);
    expect(screen.getByText(long).className).toContain('truncate');
  });

  it('shows the peer ID card only while there is nobody to list', () => {
    renderSidebar();
    expect(screen.getByText('Your Peer ID:')).toBeTruthy();
    expect(screen.getByText(`${ME.slice(0, 16)}...`)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Copy full peer ID' })).toBeTruthy();
    expect(screen.getByText('Share this with friends to connect')).toBeTruthy();
  });

  it('hides the card once a request is waiting', () => {
    renderSidebar({ requests: [{ peerId: CAROL, name: 'carol' }] });
    expect(screen.queryByText('Your Peer ID:')).toBeNull();
  });

  it("shows the core's text when the contacts could not be loaded", () => {
    renderSidebar({ contactsError: 'database is locked' });
    expect(screen.getByRole('alert').textContent).toBe('database is locked');
  });

  it('copies the peer ID from the footer and confirms for two seconds', async () => {
    const { user, props } = renderSidebar();
    // After userEvent's set-up, which installs a clipboard of its own.
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const footer = screen.getByTitle('Copy peer ID');
    expect(footer.textContent).toBe('alice · ab12 cd34');
    await user.click(footer);
    expect(writeText).toHaveBeenCalledWith(ME);
    expect(await screen.findByTitle('Copied!')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    expect(props.onToggleSettings).toHaveBeenCalled();
  });
  it.each([
    [0, null],
    [1, '1 other device online'],
    [2, '2 other devices online'],
  ])('tells how many other devices of the identity are online (%i)', (count, text) => {
    renderSidebar({ otherDevicesOnline: count });
    if (text === null) expect(screen.queryByText(/other devices? online/)).toBeNull();
    else expect(screen.getByRole('status').textContent).toBe(text);
  });
  it.each([
    [{ catchingUp: false, messages: 0, paused: false }, null, null],
    [
      { catchingUp: true, messages: 1200, paused: false },
      'Syncing history from your other device… 1200 messages',
      'text-muted-foreground',
    ],
    [
      { catchingUp: false, messages: 0, paused: true },
      'History sync paused — retrying',
      'text-warning',
    ],
    // A catch-up under way again after a failure tells its progress, not the pause.
    [
      { catchingUp: true, messages: 5, paused: true },
      'Syncing history from your other device… 5 messages',
      'text-muted-foreground',
    ],
  ])('tells how history sync with the other devices goes (%o)', (sync, text, colour) => {
    renderSidebar({ sync });
    const line = screen.queryByRole('status');
    if (text === null) {
      expect(line).toBeNull();
      return;
    }
    expect(line?.textContent).toBe(text);
    expect(line?.className).toContain(colour);
  });
});
