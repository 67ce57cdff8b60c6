// The peer IDs a user may type: an Ed25519 public key as 64 hex digits, in either case.

const PEER_ID = /^[0-9a-fA-F]{64}$/;

export const INVALID_PEER_ID_TEXT = 'Invalid peer ID format (must be 64 hex characters)';

/** The peer ID the text stands for (trimmed, lower case), or null when it is not one. */
export function parsePeerIdInput(text: string): string | null {
  const trimmed = text.trim();
  return PEER_ID.test(trimmed) ? trimmed.toLowerCase() : null;
}
