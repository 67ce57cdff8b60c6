import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ActiveCall, CallOpening } from '../../calls/callState';
import { avatarLabel } from '../common/avatarPattern';
import { CallPanel } from './CallPanel';
import { fakeCall, fakeCallController } from './fakeCallController';
import { FakeStream, FakeTrack, streamOf } from './fakeMedia';

const BOB = 'b'.repeat(64);
const T0 = new Date(2026, 11, 15, 10).getTime();

function draw(call: ActiveCall, opening: CallOpening | null = null) {
  const { calls } = fakeCallController();
  const view = render(<CallPanel call={call} peerName="bob" opening={opening} actions={calls} />);
  const rerender = (next: ActiveCall, nextOpening = opening) =>
    view.rerender(<CallPanel call={next} peerName="bob" opening={nextOpening} actions={calls} />);
  return { calls, rerender };
}

const status = () => screen.getByRole('status', { name: 'Call status' }).textContent;
const buttonNames = () => screen.getAllByRole('button').map((button) => button.ariaLabel);

describe('CallPanel', () => {
  afterEach(() => vi.useRealTimers());

  it.each<[string, Partial<ActiveCall>, string, string[]]>([
    [
      'ringing outgoing audio',
      { state: 'ringing', direction: 'outgoing', localStream: streamOf('audio').asStream },
      'Ringing...',
      ['Mute', 'End call'],
    ],
    [
      'active before the first remote media',
      { state: 'active', mediaType: 'video', localStream: streamOf('audio', 'video').asStream },
      'Connecting...',
      ['Mute', 'Turn off camera', 'Share screen', 'End call'],
    ],
    [
      'active, muted, camera off, sharing',
      {
        state: 'active',
        mediaType: 'video',
        startedAt: T0,
        localStream: streamOf('audio', 'video').asStream,
        isMuted: true,
        isVideoOff: true,
        isScreenSharing: true,
      },
      '0:00',
      ['Unmute', 'Turn on camera', 'Stop screen sharing', 'End call'],
    ],
  ])('%s: status and buttons', (_name, over, text, buttons) => {
    vi.useFakeTimers({ now: T0 });
    draw(fakeCall(over));
    expect(status()).toBe(text);
    expect(buttonNames()).toEqual(buttons);
  });

  it('counts the elapsed time every second, minutes uncapped', () => {
    vi.useFakeTimers({ now: T0 + 75 * 60_000 + 59_000 });
    draw(fakeCall({ state: 'active', startedAt: T0 }));
    expect(status()).toBe('75:59');
    act(() => vi.advanceTimersByTime(1000));
    expect(status()).toBe('76:00');
    act(() => vi.advanceTimersByTime(15_000));
    expect(status()).toBe('76:15');
  });

  it('starts the clock from the moment media arrives, not from when the panel opened', () => {
    vi.useFakeTimers({ now: T0 });
    const call = fakeCall({ state: 'active' });
    const { rerender } = draw(call);
    act(() => vi.advanceTimersByTime(7_000));
    expect(status()).toBe('Connecting...');
    rerender({ ...call, startedAt: Date.now() });
    act(() => vi.advanceTimersByTime(0));
    expect(status()).toBe('0:00');
    act(() => vi.advanceTimersByTime(3_000));
    expect(status()).toBe('0:03');
  });

  it('shows the peer video with the own camera muted in a corner', () => {
    draw(
      fakeCall({
        state: 'active',
        mediaType: 'video',
        localStream: streamOf('audio', 'video').asStream,
        remoteStream: streamOf('audio', 'video').asStream,
      }),
    );
    const remote = screen.getByLabelText<HTMLVideoElement>('Video of bob');
    const local = screen.getByLabelText<HTMLVideoElement>('Your camera');
    expect(remote.muted).toBe(true);
    expect(local.muted).toBe(true);
    expect(remote.className).toContain('object-cover');
    expect(screen.queryByText('Screen shared')).toBeNull();
    expect(screen.queryByRole('img', { name: avatarLabel(BOB) })).toBeNull();
  });

  it('fits a shared screen, labelled, even in an audio call', () => {
    draw(
      fakeCall({
        state: 'active',
        mediaType: 'audio',
        remoteIsScreenSharing: true,
        remoteStream: streamOf('audio', 'video').asStream,
      }),
    );
    const shared = screen.getByLabelText<HTMLVideoElement>('Screen shared');
    expect(shared.muted).toBe(true);
    expect(shared.className).toContain('object-contain');
    expect(screen.getByText('Screen shared')).toBeTruthy();
  });

  it.each<[string, () => FakeStream]>([
    ['no remote video', () => streamOf('audio')],
    [
      'the remote camera disabled',
      () => {
        const video = new FakeTrack('video');
        video.enabled = false;
        return new FakeStream(new FakeTrack('audio'), video);
      },
    ],
    [
      'the remote camera ended',
      () => {
        const video = new FakeTrack('video');
        video.readyState = 'ended';
        return new FakeStream(video);
      },
    ],
  ])('shows the avatar and name with %s', (_name, remote) => {
    draw(
      fakeCall({
        state: 'active',
        mediaType: 'video',
        isVideoOff: true,
        localStream: streamOf('audio', 'video').asStream,
        remoteStream: remote().asStream,
      }),
    );
    expect(screen.getByRole('img', { name: avatarLabel(BOB) })).toBeTruthy();
    expect(screen.getByText('bob')).toBeTruthy();
    expect(document.querySelector('video')).toBeNull();
  });

  it('follows the remote tracks: a muted camera gives way to the avatar, a new screen shows', () => {
    const camera = new FakeTrack('video');
    const remote = new FakeStream(new FakeTrack('audio'), camera);
    const call = fakeCall({ state: 'active', mediaType: 'video', remoteStream: remote.asStream });
    const { rerender } = draw(call);
    expect(screen.getByLabelText('Video of bob')).toBeTruthy();
    act(() => camera.setMuted(true));
    expect(document.querySelector('video')).toBeNull();
    expect(screen.getByRole('img', { name: avatarLabel(BOB) })).toBeTruthy();
    act(() => camera.setMuted(false));
    expect(screen.getByLabelText('Video of bob')).toBeTruthy();
    // A track joins the call's stream muted (no packets yet), as the controller adds it: the
    // stream says nothing, the call's snapshot moves; its first packets then show it at once.
    const screenTrack = new FakeTrack('video');
    screenTrack.muted = true;
    remote.addTrack(screenTrack);
    rerender({ ...call });
    act(() => camera.setMuted(true));
    expect(document.querySelector('video')).toBeNull();
    act(() => screenTrack.setMuted(false));
    expect(screen.getByLabelText('Video of bob')).toBeTruthy();
  });

  it('hides the own preview while the camera is off', () => {
    draw(
      fakeCall({
        state: 'active',
        mediaType: 'video',
        isVideoOff: true,
        localStream: streamOf('audio', 'video').asStream,
        remoteStream: streamOf('video').asStream,
      }),
    );
    expect(screen.getByLabelText('Video of bob')).toBeTruthy();
    expect(screen.queryByLabelText('Your camera')).toBeNull();
  });

  it('runs each control, by keyboard too', async () => {
    const user = userEvent.setup();
    const { calls } = draw(
      fakeCall({
        state: 'active',
        mediaType: 'video',
        startedAt: Date.now(),
        localStream: streamOf('audio', 'video').asStream,
      }),
    );
    await user.click(screen.getByRole('button', { name: 'Mute' }));
    await user.click(screen.getByRole('button', { name: 'Turn off camera' }));
    await user.click(screen.getByRole('button', { name: 'Share screen' }));
    screen.getByRole('button', { name: 'End call' }).focus();
    await user.keyboard('{Enter}');
    expect(calls.toggleMute).toHaveBeenCalledOnce();
    expect(calls.toggleVideo).toHaveBeenCalledOnce();
    expect(calls.toggleScreenShare).toHaveBeenCalledOnce();
    expect(calls.endCall).toHaveBeenCalledOnce();
  });

  it.each<[CallOpening, string]>([
    ['camera', 'Turn off camera'],
    ['screen', 'Share screen'],
  ])('shows "..." on the button whose device opens (%s)', (opening, label) => {
    draw(
      fakeCall({
        state: 'active',
        mediaType: 'video',
        localStream: streamOf('audio', 'video').asStream,
      }),
      opening,
    );
    const busy = screen.getByRole<HTMLButtonElement>('button', { name: label });
    expect(busy.textContent).toBe('...');
    expect(busy.disabled).toBe(true);
    expect(screen.getByRole<HTMLButtonElement>('button', { name: 'End call' }).disabled).toBe(
      false,
    );
  });
});
