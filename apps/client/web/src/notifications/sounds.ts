// The message sound: one preloaded audio element, played when a message arrives unseen, and
// replaced only once a newly chosen file has loaded.

import { createLogger } from '../lib/logger';
import {
  getSoundChoice,
  getSoundsEnabled,
  isSoundName,
  soundUrl,
  storeSoundChoice,
  type SoundName,
} from './notificationSettings';
import { windowHasFocus } from './windowFocus';

const log = createLogger('dev');

export const SOUND_VOLUME = 0.5;
/** A flood of messages plays at most one sound in this time. */
export const MIN_SOUND_GAP_MS = 1000;

/** The sound that plays; null until a file has loaded. */
let current: HTMLAudioElement | null = null;
/** The newest file being loaded; an older one that finishes later is dropped. */
let loading: HTMLAudioElement | null = null;
let lastPlayedAt = -Infinity;

function createAudio(name: SoundName): HTMLAudioElement | null {
  if (typeof Audio !== 'function') {
    log.info('audio not supported in this environment');
    return null;
  }
  const audio = new Audio(soundUrl(name));
  audio.volume = SOUND_VOLUME;
  return audio;
}

/** Loads the sound (the stored choice by default); it becomes current once it can play through. */
export function preloadSound(name: SoundName = getSoundChoice()): void {
  const audio = createAudio(name);
  loading = audio;
  if (!audio) return;
  // The constructor starts loading (its preload is "auto"); the listeners run after this task.
  audio.addEventListener(
    'canplaythrough',
    () => {
      if (loading !== audio) return;
      loading = null;
      current = audio;
    },
    { once: true },
  );
  audio.addEventListener(
    'error',
    () => {
      if (loading === audio) loading = null;
      log.warn(`notification sound not available: ${name}`);
    },
    { once: true },
  );
}

/** Rewinds and plays the current sound when sounds are on and the window is not focused. */
export function playMessageSound(): void {
  if (!current || !getSoundsEnabled() || windowHasFocus()) return;
  const now = Date.now();
  if (now - lastPlayedAt < MIN_SOUND_GAP_MS) return;
  lastPlayedAt = now;
  try {
    current.currentTime = 0;
    void current.play().catch(() => {});
  } catch {
    // A sound that cannot play is not worth telling the user about.
  }
}

/** Stores the choice and loads it; no message sound plays until it has loaded. */
export function chooseSound(name: string): void {
  if (!isSoundName(name)) return;
  storeSoundChoice(name);
  current = null;
  preloadSound(name);
}

/** Plays the named sound once, apart from the message sound. */
export function previewSound(name: string): void {
  if (!isSoundName(name)) return;
  const audio = createAudio(name);
  if (!audio) return;
  try {
    void audio.play().catch(() => {});
  } catch {
    // As for the message sound.
  }
}

/** Forgets the loaded sound and the last play (for tests). */
export function resetSoundsForTest(): void {
  current = null;
  loading = null;
  lastPlayedAt = -Infinity;
}
