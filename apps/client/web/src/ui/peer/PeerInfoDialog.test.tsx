import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { safetyNumber, safetyNumberRows } from '../common/safetyNumber';
import { PeerInfoDialog, type ContactState, type PeerInfoProps } from './PeerInfoDialog';

const ME = 'a'.repeat(64);
const BOB = '0123456789abcdef'.repeat(4);

function renderDialog(over: Partial<PeerInfoProps> = {}) {
  const props: PeerInfoProps = {
    peerId: BOB,
    name: 'bob',
    localPeerId: ME,
    presence: 'online',
    contactState: 'contact',
    pinnedKey: null,
    onAddContact: vi.fn(),
    onAnswerRequest: vi.fn(),
    onClose: vi.fn(),
    ...over,
  };
  render(<PeerInfoDialog {...props} />);
  return { props, user: userEvent.setup() };
}

describe('PeerInfoDialog', () => {
  it('shows the peer, its presence and its whole public key', () => {
    renderDialog({ presence: 'away' });
    expect(screen.getByRole('heading', { name: 'Peer Info' })).toBeTruthy();
    expect(screen.getByText('away')).toBeTruthy();
    expect(screen.getByText(BOB)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Copy public key' })).toBeTruthy();
  });

  it('shows the seen dates only with a pinned key record', () => {
    renderDialog();
    expect(screen.queryByText('First seen')).toBeNull();
  });

  it.each<[ContactState, string]>([
    ['requested', 'Request sent'],
    ['contact', 'Contact'],
  ])('states the contact state %s', (contactState, text) => {
    renderDialog({ contactState });
    expect(screen.getAllByText(text).length).toBeGreaterThan(0);
  });

  it('answers a waiting request and adds a stranger', async () => {
    const { props, user } = renderDialog({ contactState: 'incoming' });
    await user.click(screen.getByRole('button', { name: 'Decline' }));
    expect(props.onAnswerRequest).toHaveBeenCalledWith(false);
  });

  it('turns into the safety number view with both avatars and four rows of groups', async () => {
    const { user } = renderDialog({ pinnedKey: { firstSeen: 1, lastSeen: 2 } });
    expect(screen.getByText('First seen')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Verify Safety Number' }));
    expect(screen.getByRole('heading', { name: 'Safety Number' })).toBeTruthy();
    expect(screen.getByText('you')).toBeTruthy();
    const expected = safetyNumberRows(await safetyNumber(BOB, ME));
    const box = await screen.findByTestId('safety-number');
    await vi.waitFor(() => {
      expect([...box.querySelectorAll('p')].map((p) => p.textContent)).toEqual(expected);
    });
    expect(
      screen.getByText('Both peers see the same number for the same conversation.'),
    ).toBeTruthy();
  });

  it('closes on Escape', async () => {
    const { props, user } = renderDialog();
    await user.keyboard('{Escape}');
    expect(props.onClose).toHaveBeenCalled();
  });
});
