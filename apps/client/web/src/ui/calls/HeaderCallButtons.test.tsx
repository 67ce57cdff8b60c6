import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { BOB, fakeAppSession } from '../../test/fakeAppSession';
import { DirectConversationContainer } from '../conversation/DirectConversationContainer';
import { AppSessionContext } from '../session/AppSessionContext';
import { fakeCall } from './fakeCallController';

function open(connected: boolean) {
  const fixture = fakeAppSession({ connectedPeerIds: new Set(connected ? [BOB] : []) });
  fixture.ready.set();
  fixture.session.displayNames.record(BOB, 'bob');
  render(
    <AppSessionContext.Provider value={fixture.session}>
      <DirectConversationContainer
        peerId={BOB}
        sidebarOpen
        onOpenSidebar={vi.fn()}
        onClose={vi.fn()}
      />
    </AppSessionContext.Provider>,
  );
  return { ...fixture, user: userEvent.setup() };
}

const offered = () =>
  ['Audio call', 'Video call'].filter((name) => screen.queryByRole('button', { name }));

describe('the call buttons of a conversation header', () => {
  it('places an audio or a video call while the session is open and no call exists', async () => {
    const { user, calls } = open(true);
    expect(offered()).toEqual(['Audio call', 'Video call']);
    await user.click(screen.getByRole('button', { name: 'Video call' }));
    expect(calls.startCall).toHaveBeenLastCalledWith(BOB, 'video');
    screen.getByRole('button', { name: 'Audio call' }).focus();
    await user.keyboard(' ');
    expect(calls.startCall).toHaveBeenLastCalledWith(BOB, 'audio');
  });

  it('offers no call while the peer is offline', () => {
    open(false);
    expect(offered()).toEqual([]);
  });

  it.each([
    ['with this peer', BOB],
    ['with another peer', 'c'.repeat(64)],
  ])('offers no call while a call exists %s', (_name, peerId) => {
    const { setCall } = open(true);
    act(() => setCall({ activeCall: fakeCall({ peerId, direction: 'incoming' }) }));
    expect(offered()).toEqual([]);
  });

  it('waits with "..." while a call is being placed, and offers calls again when it fails', () => {
    const { setCall } = open(true);
    act(() => setCall({ opening: 'call' }));
    for (const name of ['Audio call', 'Video call']) {
      const button = screen.getByRole<HTMLButtonElement>('button', { name });
      expect(button.textContent).toBe('...');
      expect(button.disabled).toBe(true);
    }
    act(() => setCall({ opening: null, callError: 'Could not access microphone/camera' }));
    expect(screen.getByRole<HTMLButtonElement>('button', { name: 'Audio call' }).disabled).toBe(
      false,
    );
    expect(screen.getByRole('alert').textContent).toBe('Could not access microphone/camera');
  });

  it('shows an incoming call as a banner whose buttons answer it', async () => {
    const { user, setCall, calls } = open(true);
    act(() => setCall({ activeCall: fakeCall({ direction: 'incoming' }) }));
    expect(screen.getByText('bob is calling (audio)...')).toBeTruthy();
    const accept = screen.getByRole('button', { name: 'Accept' });
    const decline = screen.getByRole('button', { name: 'Decline' });
    expect(accept.className).toContain('text-success');
    expect(decline.className).toContain('text-danger');
    await user.click(accept);
    await user.click(decline);
    expect(calls.answerCall).toHaveBeenCalledOnce();
    expect(calls.declineCall).toHaveBeenCalledOnce();
  });
});
