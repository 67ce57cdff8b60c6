// Which remote video track a call shows. Every track the peer sends joins one stream, so a
// stopped camera and a new screen capture may sit side by side: the newest usable one wins.

/** The last-added video track that is live, enabled and receiving; null when none is. */
export function newestLiveVideo(stream: MediaStream | null): MediaStreamTrack | null {
  if (!stream) return null;
  const tracks = stream.getVideoTracks();
  for (let i = tracks.length - 1; i >= 0; i -= 1) {
    const track = tracks[i]!;
    if (track.readyState === 'live' && track.enabled && !track.muted) return track;
  }
  return null;
}

/** Whether the local camera preview shows: the local stream has a live camera and it is on. */
export function showsLocalPreview(stream: MediaStream | null, isVideoOff: boolean): boolean {
  if (!stream || isVideoOff) return false;
  return stream.getVideoTracks().some((track) => track.readyState === 'live' && track.enabled);
}
