// What the peer sends in one call: one stream that every remote track of the call joins
// (audio stays when the peer starts sharing its screen), and the moment the first of them
// carries media. A remote track is muted until its first packets arrive.

export type StreamFactory = () => MediaStream;

export const defaultStreamFactory: StreamFactory = () => new MediaStream();

export class RemoteMedia {
  readonly stream: MediaStream;
  private readonly detach: (() => void)[] = [];
  private arrived = false;

  /**
   * `onChange` runs when a track joins or leaves; `onFirstMedia` once, when a track first
   * carries media.
   */
  constructor(
    createStream: StreamFactory,
    private readonly onChange: () => void,
    private readonly onFirstMedia: () => void,
  ) {
    this.stream = createStream();
  }

  add(track: MediaStreamTrack): void {
    if (this.stream.getTracks().includes(track)) return;
    this.stream.addTrack(track);
    const onUnmute = () => this.mediaArrived();
    const onEnded = () => {
      this.stream.removeTrack(track);
      this.onChange();
    };
    track.addEventListener('unmute', onUnmute);
    track.addEventListener('ended', onEnded);
    this.detach.push(() => {
      track.removeEventListener('unmute', onUnmute);
      track.removeEventListener('ended', onEnded);
    });
    this.onChange();
    if (!track.muted && track.readyState === 'live') this.mediaArrived();
  }

  /** Stops listening; the tracks belong to their connection, which ends them. */
  release(): void {
    for (const undo of this.detach.splice(0)) undo();
  }

  private mediaArrived(): void {
    if (this.arrived) return;
    this.arrived = true;
    this.onFirstMedia();
  }
}
