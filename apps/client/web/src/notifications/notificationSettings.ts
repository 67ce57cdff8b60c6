// The user's notification and sound choices. Read on every use, so a change applies to the
// next event without any subscription.

import { readLocal, writeLocal } from '../lib/localStore';
import { NOTIFICATIONS_KEY, SOUND_CHOICE_KEY, SOUNDS_KEY } from '../lib/storageKeys';

/** The built-in message sounds, in the order the settings list them. */
export const SOUND_NAMES = [
  'pager',
  'icq',
  'msn-messenger',
  'aim',
  'aol-mail',
  'steam',
  'discord',
] as const;

export type SoundName = (typeof SOUND_NAMES)[number];

export const DEFAULT_SOUND: SoundName = 'pager';

export function isSoundName(value: unknown): value is SoundName {
  return typeof value === 'string' && (SOUND_NAMES as readonly string[]).includes(value);
}

/** Where the web assets hold a sound. */
export function soundUrl(name: SoundName): string {
  return `/sounds/${name}.mp3`;
}

export function getNotificationsEnabled(): boolean {
  return readLocal(NOTIFICATIONS_KEY) !== 'false';
}

export function setNotificationsEnabled(enabled: boolean): void {
  writeLocal(NOTIFICATIONS_KEY, String(enabled));
}

export function getSoundsEnabled(): boolean {
  return readLocal(SOUNDS_KEY) !== 'false';
}

export function setSoundsEnabled(enabled: boolean): void {
  writeLocal(SOUNDS_KEY, String(enabled));
}

export function getSoundChoice(): SoundName {
  const stored = readLocal(SOUND_CHOICE_KEY);
  return isSoundName(stored) ? stored : DEFAULT_SOUND;
}

/** Stores the name as given; the caller has checked it. */
export function storeSoundChoice(name: SoundName): void {
  writeLocal(SOUND_CHOICE_KEY, name);
}
