// The identity commands the identity screens and the route gate use. Views never call the
// core; their containers go through here.

import { invoke } from '../lib/bridge';

export function hasIdentity(): Promise<boolean> {
  return invoke('has_identity');
}

export function needsMigration(): Promise<boolean> {
  return invoke('needs_migration');
}

export function isUnlocked(): Promise<boolean> {
  return invoke('is_unlocked');
}

export function hasStoredUsername(): Promise<boolean> {
  return invoke('has_stored_username');
}

export async function setupIdentity(
  username: string,
  password: string,
  displayName: string,
): Promise<void> {
  await invoke('setup_identity', { username, password, displayName });
}

/** `username` null unlocks with the stored username (or an older key file's password alone). */
export async function unlockIdentity(password: string, username: string | null): Promise<void> {
  await invoke('unlock_identity', { password, username });
}

/** Wraps the oldest, unprotected key file under `password`, then unlocks. */
export async function migrateIdentity(password: string, username: string | null): Promise<void> {
  await invoke('migrate_identity', { password, username });
}

/** Deletes the identity files; the database stays for whoever sets up the same identity. */
export async function resetIdentity(): Promise<void> {
  await invoke('reset_identity');
}
