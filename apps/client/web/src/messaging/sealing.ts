// Sealing a text for a peer whose X25519 key is pinned; plain text for one whose key is not.

import { invoke } from '../lib/bridge';

export interface SealedBody {
  body: string;
  encrypted: boolean;
}

/** Rejects when the core cannot seal it. */
export async function sealFor(
  peerId: string,
  text: string,
  keyOf: (peerId: string) => string | undefined,
): Promise<SealedBody> {
  const key = keyOf(peerId);
  if (key === undefined) return { body: text, encrypted: false };
  const body = await invoke('encrypt_for_peer', {
    remoteX25519PublicHex: key,
    remotePeerId: peerId,
    plaintext: text,
  });
  return { body, encrypted: true };
}
