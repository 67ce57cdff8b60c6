// Media tracks and streams for view tests (the test DOM has none): plain event targets with
// the fields the call views read.

export class FakeTrack extends EventTarget {
  readonly id = crypto.randomUUID();
  enabled = true;
  muted = false;
  readyState: MediaStreamTrackState = 'live';
  constructor(readonly kind: 'audio' | 'video') {
    super();
  }
  /** Changes `muted` and says so, as a receiver does when media stops or resumes. */
  setMuted(muted: boolean): void {
    this.muted = muted;
    this.dispatchEvent(new Event(muted ? 'mute' : 'unmute'));
  }
}

export class FakeStream extends EventTarget {
  private readonly tracks: FakeTrack[];
  constructor(...tracks: FakeTrack[]) {
    super();
    this.tracks = tracks;
  }
  getTracks(): MediaStreamTrack[] {
    return [...this.tracks] as unknown as MediaStreamTrack[];
  }
  getVideoTracks(): MediaStreamTrack[] {
    return this.getTracks().filter((track) => track.kind === 'video');
  }
  getAudioTracks(): MediaStreamTrack[] {
    return this.getTracks().filter((track) => track.kind === 'audio');
  }
  /** As a script's `addTrack` on a real stream: the stream fires no "addtrack" for it. */
  addTrack(track: FakeTrack): void {
    this.tracks.push(track);
  }
  get asStream(): MediaStream {
    return this as unknown as MediaStream;
  }
}

export function streamOf(...kinds: ('audio' | 'video')[]): FakeStream {
  return new FakeStream(...kinds.map((kind) => new FakeTrack(kind)));
}
