// Media stand-ins: tracks and streams that record being stopped, devices that hand them out
// (or fail as the test says), and a session whose media side records what calls ask of it.

import { vi } from 'vitest';
import type { MediaDevicesLike } from '../calls/callDevices';
import type { MediaCounts } from '../network/peerSession';
import { FakeSession } from './fakeNetwork';

let nextTrackId = 1;

export class FakeTrack extends EventTarget {
  readonly id = `track-${nextTrackId++}`;
  readyState: MediaStreamTrackState = 'live';
  enabled = true;
  muted: boolean;

  constructor(
    readonly kind: 'audio' | 'video',
    readonly label: string = kind,
    options: { muted?: boolean } = {},
  ) {
    super();
    this.muted = options.muted ?? false;
  }

  stop(): void {
    this.readyState = 'ended';
  }

  /** The first packets arrived (remote tracks start muted). */
  unmute(): void {
    this.muted = false;
    this.dispatchEvent(new Event('unmute'));
  }

  /** Ended from outside: the peer's side, or the system's own "stop sharing". */
  end(): void {
    this.readyState = 'ended';
    this.dispatchEvent(new Event('ended'));
  }
}

export class FakeStream {
  private readonly tracks: FakeTrack[];

  constructor(tracks: FakeTrack[] = []) {
    this.tracks = [...tracks];
  }

  getTracks(): FakeTrack[] {
    return [...this.tracks];
  }

  getAudioTracks(): FakeTrack[] {
    return this.tracks.filter((track) => track.kind === 'audio');
  }

  getVideoTracks(): FakeTrack[] {
    return this.tracks.filter((track) => track.kind === 'video');
  }

  addTrack(track: FakeTrack): void {
    if (!this.tracks.includes(track)) this.tracks.push(track);
  }

  removeTrack(track: FakeTrack): void {
    const at = this.tracks.indexOf(track);
    if (at >= 0) this.tracks.splice(at, 1);
  }
}

export const asStream = (stream: FakeStream) => stream as unknown as MediaStream;
export const asTrack = (track: FakeTrack) => track as unknown as MediaStreamTrack;

/**
 * Devices that open fake tracks. `fail` makes the next opening reject with an error of that
 * name; `hold` keeps the next opening pending until `release` is called.
 */
export class FakeDevices {
  readonly opened: FakeTrack[] = [];
  private failures: string[] = [];
  private held: ((value: void) => void) | null = null;
  private holdNext = false;
  /** Device IDs the system has: a stored microphone outside this list is gone. */
  microphones = ['default', 'usb-mic'];

  readonly getUserMedia = vi.fn(async (constraints: MediaStreamConstraints) => {
    await this.maybeHold();
    this.maybeFail();
    const audio = constraints.audio;
    const exact =
      typeof audio === 'object' && audio !== null
        ? ((audio.deviceId as { exact?: string } | undefined)?.exact ?? null)
        : null;
    if (exact !== null && !this.microphones.includes(exact)) {
      throw new DOMException('gone', 'OverconstrainedError');
    }
    const tracks: FakeTrack[] = [];
    if (audio) tracks.push(new FakeTrack('audio', exact ?? 'default'));
    if (constraints.video) tracks.push(new FakeTrack('video', 'camera'));
    this.opened.push(...tracks);
    return asStream(new FakeStream(tracks));
  });

  readonly getDisplayMedia = vi.fn(async (_constraints?: DisplayMediaStreamOptions) => {
    await this.maybeHold();
    this.maybeFail();
    const track = new FakeTrack('video', 'screen');
    this.opened.push(track);
    return asStream(new FakeStream([track]));
  });

  readonly enumerateDevices = vi.fn(
    async () =>
      [
        { kind: 'audioinput', deviceId: 'usb-mic', label: 'USB', groupId: 'g' },
        { kind: 'audiooutput', deviceId: 'speaker', label: 'Speaker', groupId: 'g' },
        { kind: 'videoinput', deviceId: 'cam', label: 'Camera', groupId: 'g' },
      ] as MediaDeviceInfo[],
  );

  fail(name: string): void {
    this.failures.push(name);
  }

  hold(): void {
    this.holdNext = true;
  }

  release(): void {
    this.held?.();
    this.held = null;
  }

  /** The tracks opened that are still live: devices left on. */
  live(): FakeTrack[] {
    return this.opened.filter((track) => track.readyState === 'live');
  }

  asDevices(): MediaDevicesLike {
    return this as unknown as MediaDevicesLike;
  }

  private maybeFail(): void {
    const name = this.failures.shift();
    if (name !== undefined) throw new DOMException('refused', name);
  }

  private async maybeHold(): Promise<void> {
    if (!this.holdNext) return;
    this.holdNext = false;
    await new Promise<void>((resolve) => (this.held = resolve));
  }
}

/** A sender as calls see one: its track, replaced in place. */
export class FakeSender {
  stopped = false;
  constructor(public track: FakeTrack | null) {}
  readonly replaceTrack = vi.fn(async (track: FakeTrack | null) => {
    this.track = track;
  });
}

/** A fake session with a media side. */
export class FakeMediaSession extends FakeSession {
  readonly senders: FakeSender[] = [];
  readonly addTrack = vi.fn((track: MediaStreamTrack, ..._streams: MediaStream[]) => {
    const sender = new FakeSender(track as unknown as FakeTrack);
    this.senders.push(sender);
    return sender as unknown as RTCRtpSender;
  });
  readonly replaceTrack = vi.fn(async (sender: RTCRtpSender, track: MediaStreamTrack | null) => {
    await (sender as unknown as FakeSender).replaceTrack(track as unknown as FakeTrack | null);
  });
  readonly stopSenders = vi.fn((senders: readonly RTCRtpSender[]) => {
    for (const sender of senders) (sender as unknown as FakeSender).stopped = true;
    return senders.length > 0;
  });
  readonly renegotiate = vi.fn(async () => {});
  readonly getStats = vi.fn(async () => new Map() as unknown as RTCStatsReport);

  mediaCounts(): MediaCounts {
    const live = this.senders.filter((sender) => !sender.stopped);
    return {
      senders: live.length,
      sendersWithTrack: live.filter((sender) => sender.track !== null).length,
      transceivers: live.length,
      liveTransceivers: live.length,
      offerChars: 0,
    };
  }

  /** Senders still part of the connection. */
  liveSenders(): FakeSender[] {
    return this.senders.filter((sender) => !sender.stopped);
  }
}
