// The device ID tells apart the installations that share one identity when they register with
// a discovery server. It carries nothing about the user.

import { readLocal, writeLocal } from '../lib/localStore';
import { DEVICE_ID_KEY } from '../lib/storageKeys';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// Kept for the run when storage refuses it, so every registration of this run agrees; it
// outranks a stored value, which a refused renewal leaves behind.
let unstoredId: string | null = null;

/**
 * This installation's device ID: a random version-4 UUID, created on first use and kept in
 * local storage for good. A stored value that is not such a UUID is replaced.
 */
export function getDeviceId(): string {
  if (unstoredId !== null) return unstoredId;
  const stored = readLocal(DEVICE_ID_KEY);
  if (stored !== null && UUID_V4.test(stored)) return stored;
  const id = crypto.randomUUID();
  if (!writeLocal(DEVICE_ID_KEY, id)) unstoredId = id;
  return id;
}

/**
 * Draws a new device ID and keeps it in place of the current one: another installation (a
 * copied profile) registers with the current one, and the server lets only one of them stay.
 */
export function renewDeviceId(): string {
  const id = crypto.randomUUID();
  unstoredId = writeLocal(DEVICE_ID_KEY, id) ? null : id;
  return id;
}
