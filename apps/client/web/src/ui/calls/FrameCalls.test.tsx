import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../lib/bridge';
import { AUDIO_OUTPUT_KEY } from '../../lib/storageKeys';
import { BOB, fakeAppSession } from '../../test/fakeAppSession';
import { Frame } from '../frame/Frame';
import { AppSessionContext } from '../session/AppSessionContext';
import { fakeCall } from './fakeCallController';
import { streamOf } from './fakeMedia';
import { directToStoredSpeaker } from './RemoteAudio';

function renderFrame() {
  const fixture = fakeAppSession({ connectedPeerIds: new Set([BOB]) });
  fixture.ready.set();
  fixture.session.contacts.put(
    { peerId: BOB, displayName: 'bob', addedAt: 1, status: 'accepted', direction: 'outgoing' },
    'local',
  );
  render(
    <AppSessionContext.Provider value={fixture.session}>
      <Frame />
    </AppSessionContext.Provider>,
  );
  return { ...fixture, user: userEvent.setup() };
}

const bar = () => screen.queryByRole('region', { name: 'Current call' });

describe('the frame during a call', () => {
  afterEach(() => setTransport(null));

  it('rings anywhere: the bar answers an incoming call from the empty screen', async () => {
    const { user, calls, setCall } = renderFrame();
    expect(bar()).toBeNull();
    act(() => setCall({ activeCall: fakeCall({ direction: 'incoming', mediaType: 'video' }) }));
    expect(within(bar()!).getByText('bob is calling (video)...')).toBeTruthy();
    await user.click(within(bar()!).getByRole('button', { name: 'Accept' }));
    expect(calls.answerCall).toHaveBeenCalledOnce();
    await user.click(within(bar()!).getByRole('button', { name: 'Decline' }));
    expect(calls.declineCall).toHaveBeenCalledOnce();
    act(() => setCall({ opening: 'answer' }));
    expect(within(bar()!).getByRole('button', { name: 'Accept' }).textContent).toBe('...');
  });

  it('shows an ongoing call with mute and end, and opens its conversation in place of the bar', async () => {
    const { user, calls, setCall } = renderFrame();
    act(() =>
      setCall({
        activeCall: fakeCall({ state: 'active', localStream: streamOf('audio').asStream }),
      }),
    );
    const shown = bar()!;
    expect(within(shown).getByText('Connecting...')).toBeTruthy();
    await user.click(within(shown).getByRole('button', { name: 'Mute' }));
    await user.click(within(shown).getByRole('button', { name: 'End call' }));
    expect(calls.toggleMute).toHaveBeenCalledOnce();
    expect(calls.endCall).toHaveBeenCalledOnce();
    await user.click(within(shown).getByRole('button', { name: 'Open conversation' }));
    expect(screen.getByRole('region', { name: 'Conversation with bob' })).toBeTruthy();
    expect(screen.getByRole('region', { name: 'Call with bob' })).toBeTruthy();
    expect(bar()).toBeNull();
  });

  it('keeps the bar for a call with another peer than the open conversation', async () => {
    const { user, setCall } = renderFrame();
    await user.click(screen.getByRole('button', { name: /bob/ }));
    act(() => setCall({ activeCall: fakeCall({ peerId: 'c'.repeat(64) }) }));
    expect(within(bar()!).getByText('Ringing...')).toBeTruthy();
    expect(screen.queryByRole('region', { name: 'Call with bob' })).toBeNull();
  });

  it('shows the bar above the sidebar when the sidebar covers a narrow screen', async () => {
    vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(500);
    const { user, setCall } = renderFrame();
    await user.click(screen.getByRole('button', { name: /bob/ }));
    await user.click(screen.getByRole('button', { name: 'Open sidebar' }));
    act(() => setCall({ activeCall: fakeCall({ state: 'active', startedAt: Date.now() }) }));
    expect(within(bar()!).getByText('0:00')).toBeTruthy();
    expect(bar()!.closest('main')).toBeNull();
  });

  it('plays the remote sound through one frame element whatever screen is open', async () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue();
    const { user, setCall } = renderFrame();
    const remote = streamOf('audio').asStream;
    act(() => setCall({ activeCall: fakeCall({ state: 'active', remoteStream: remote }) }));
    const audio = () => screen.getByTestId<HTMLAudioElement>('call-audio');
    expect(audio().srcObject).toBe(remote);
    expect(play).toHaveBeenCalled();
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    expect(audio().srcObject).toBe(remote);
    expect(document.querySelectorAll('audio')).toHaveLength(1);
    act(() => setCall({ activeCall: null }));
    expect(audio().srcObject).toBeNull();
  });

  it('shows the call error above the main area when no conversation shows it', async () => {
    const { user, setCall } = renderFrame();
    act(() => setCall({ callError: 'Microphone/camera permission denied' }));
    expect(screen.getByRole('alert').textContent).toBe('Microphone/camera permission denied');
    await user.click(screen.getByRole('button', { name: /bob/ }));
    expect(screen.getAllByRole('alert').map((line) => line.textContent)).toEqual([
      'Microphone/camera permission denied',
    ]);
  });
});

describe('directToStoredSpeaker', () => {
  it.each<[string, string | null, (id: string) => Promise<void>, string[]]>([
    ['uses the stored speaker', 'speaker-2', () => Promise.resolve(), ['speaker-2']],
    ['leaves the default when none is stored', null, () => Promise.resolve(), []],
    [
      'falls back to the default when the stored one fails',
      'gone',
      (id) => (id === 'gone' ? Promise.reject(new Error('NotFoundError')) : Promise.resolve()),
      ['gone', ''],
    ],
  ])('%s', async (_name, stored, answer, expected) => {
    if (stored !== null) window.localStorage.setItem(AUDIO_OUTPUT_KEY, stored);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const setSinkId = vi.fn(answer);
    await directToStoredSpeaker(Object.assign(document.createElement('audio'), { setSinkId }));
    expect(setSinkId.mock.calls.map(([id]) => id)).toEqual(expected);
  });
});
