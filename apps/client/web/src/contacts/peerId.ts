// Peer IDs as the user types them. IDs are compared and combined as text everywhere (the key
// both peers derive for a conversation includes them), so they are kept in lower case.

export const INVALID_PEER_ID_TEXT = 'Invalid peer ID format (must be 64 hex characters)';

const PEER_ID = /^[0-9a-fA-F]{64}$/;

/** The peer ID in a typed text (surrounding white space allowed), lower-cased; null if none. */
export function normalisePeerId(text: string): string | null {
  const trimmed = text.trim();
  return PEER_ID.test(trimmed) ? trimmed.toLowerCase() : null;
}
