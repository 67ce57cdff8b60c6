import { useEffect, useState } from 'react';

const TRACK_EVENTS = ['mute', 'unmute', 'ended'] as const;

/**
 * Re-renders whenever the stream gains or loses a track or one of its tracks mutes, unmutes or
 * ends: none of these changes the call snapshot, yet each changes what the panel shows.
 */
export function useStreamTracks(stream: MediaStream | null): void {
  const [, setVersion] = useState(0);
  useEffect(() => {
    if (!stream) return;
    const bump = () => setVersion((version) => version + 1);
    const watched = new Set<MediaStreamTrack>();
    const watch = () => {
      for (const track of stream.getTracks()) {
        if (watched.has(track)) continue;
        watched.add(track);
        for (const name of TRACK_EVENTS) track.addEventListener(name, bump);
      }
    };
    const onTracks = () => {
      watch();
      bump();
    };
    watch();
    stream.addEventListener('addtrack', onTracks);
    stream.addEventListener('removetrack', onTracks);
    return () => {
      stream.removeEventListener('addtrack', onTracks);
      stream.removeEventListener('removetrack', onTracks);
      for (const track of watched)
        for (const name of TRACK_EVENTS) track.removeEventListener(name, bump);
    };
  }, [stream]);
}
