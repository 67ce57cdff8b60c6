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

/** The own camera for the corner preview: a live, enabled camera while it is on; else null. */
export function localPreviewTrack(
  stream: MediaStream | null,
  isVideoOff: boolean,
): MediaStreamTrack | null {
  if (!stream || isVideoOff) return null;
  return (
    stream.getVideoTracks().find((track) => track.readyState === 'live' && track.enabled) ?? null
  );
}
