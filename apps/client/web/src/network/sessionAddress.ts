// Which session a thing belongs to: a peer ID and one of its devices. Several installations
// share one identity, so a peer ID alone no longer names a connection.

/** The device ID of a peer whose discovery server names no devices (older servers). */
export const LEGACY_DEVICE_ID = '';

/** Longest device ID taken from a server, in characters. */
export const MAX_DEVICE_ID_CHARS = 128;

export interface SessionAddress {
  readonly peerId: string;
  readonly deviceId: string;
}

/** Whether a value is a device ID a server may name: a string of 1 to 128 characters. */
export function isDeviceId(value: unknown): value is string {
  return typeof value === 'string' && value.length >= 1 && value.length <= MAX_DEVICE_ID_CHARS;
}

/**
 * Who opens: of two ends that learn of each other, the greater (peer ID, device ID) makes the
 * offer and the other is the polite side; peer IDs are compared first, as text, then device
 * IDs. Both ends compute the same answer from the same two pairs, so exactly one offers.
 */
export function initiates(local: SessionAddress, remote: SessionAddress): boolean {
  if (local.peerId !== remote.peerId) return local.peerId > remote.peerId;
  return local.deviceId > remote.deviceId;
}
