import { useEffect, useRef } from 'react';
import { createLogger } from '../../lib/logger';
import { readLocal } from '../../lib/localStore';
import { AUDIO_OUTPUT_KEY } from '../../lib/storageKeys';
import { useCalls } from './useCalls';

const log = createLogger('webrtc');

type SinkAudio = HTMLAudioElement & { setSinkId?(sinkId: string): Promise<void> };

/** Sends the element to the stored speaker; on failure it stays on (or returns to) the default. */
export async function directToStoredSpeaker(element: SinkAudio): Promise<void> {
  if (typeof element.setSinkId !== 'function') return;
  const stored = readLocal(AUDIO_OUTPUT_KEY);
  if (!stored) return;
  try {
    await element.setSinkId(stored);
  } catch (error) {
    log.warn('stored speaker not available — using the default:', error);
    await element.setSinkId('').catch(() => {});
  }
}

/**
 * The call's remote sound: one hidden element for the whole frame, so that leaving the
 * conversation never silences a call. Video elements stay muted; this is the only sound.
 */
export function RemoteAudio({ stream }: { stream: MediaStream | null }) {
  const audio = useRef<HTMLAudioElement>(null);
  useEffect(() => {
    const node = audio.current;
    if (!node || !stream) return;
    node.srcObject = stream;
    void directToStoredSpeaker(node);
    // Autoplay may refuse before any user gesture; a call always follows a click, so retry is
    // not needed, but the refusal is worth a line.
    node.play?.()?.catch((error: unknown) => log.warn('remote audio did not start:', error));
    return () => {
      node.srcObject = null;
    };
  }, [stream]);
  return <audio ref={audio} autoPlay hidden data-testid="call-audio" />;
}

/** The current call's remote sound, drawn once by the frame. */
export function CallAudio() {
  const { snapshot } = useCalls();
  return <RemoteAudio stream={snapshot.activeCall?.remoteStream ?? null} />;
}
