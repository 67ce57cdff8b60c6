import { useCallback, useEffect, useRef, useState } from 'react';

const TRACK_EVENTS = ['mute', 'unmute', 'ended'] as const;

/**
 * Re-renders whenever the stream gains or loses a track or one of its tracks mutes, unmutes or
 * ends: none of these changes the call snapshot, yet each changes what the panel shows.
 */
export function useStreamTracks(stream: MediaStream | null): void {
  const [, setVersion] = useState(0);
  const bump = useCallback(() => setVersion((version) => version + 1), []);
  const watched = useRef(new Set<MediaStreamTrack>());

  // A track that a script adds to a stream fires no "addtrack" on it, and the call's tracks
  // join their stream that way: every render (a joining track moves the call's snapshot) looks
  // for tracks not yet watched, so the first frames of a video are not missed.
  useEffect(() => {
    if (!stream) return;
    for (const track of stream.getTracks()) {
      if (watched.current.has(track)) continue;
      watched.current.add(track);
      for (const name of TRACK_EVENTS) track.addEventListener(name, bump);
    }
  });

  useEffect(() => {
    if (!stream) return;
    const tracks = watched.current;
    stream.addEventListener('addtrack', bump);
    stream.addEventListener('removetrack', bump);
    return () => {
      stream.removeEventListener('addtrack', bump);
      stream.removeEventListener('removetrack', bump);
      for (const track of tracks)
        for (const name of TRACK_EVENTS) track.removeEventListener(name, bump);
      tracks.clear();
    };
  }, [stream, bump]);
}
