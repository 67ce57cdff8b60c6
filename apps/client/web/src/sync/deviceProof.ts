// Proof that a session with this identity's peer ID reaches another device of this identity.
// The discovery server names who is on the other end, and a hostile one could pose as us to
// read and rewrite the whole history; only a holder of the identity's private key can seal a
// text under the identity's own key pair, and the text names both devices and both ends'
// certificate fingerprints, so a proof made for one connection is worth nothing on another.

import { invoke } from '../lib/bridge';
import type { DtlsFingerprints } from '../network/peerSession';

/** Longest proof taken, in hex characters. */
export const MAX_PROOF_CHARS = 4096;

/** The text a device seals to prove itself to another over one connection. */
export function proofText(
  fromDevice: string,
  toDevice: string,
  senderFingerprint: string,
  receiverFingerprint: string,
): string {
  return `kelvoran-device-proof:${fromDevice}:${toDevice}:${senderFingerprint}:${receiverFingerprint}`;
}

/** The identity's own keys the proofs are sealed with. */
export interface ProofKeys {
  readonly peerId: string;
  readonly x25519PublicHex: string;
}

/** Seals this device's proof for the device at the other end of the connection. */
export function makeProof(
  keys: ProofKeys,
  localDevice: string,
  remoteDevice: string,
  fingerprints: DtlsFingerprints,
): Promise<string> {
  return invoke('encrypt_for_peer', {
    remoteX25519PublicHex: keys.x25519PublicHex,
    remotePeerId: keys.peerId,
    plaintext: proofText(localDevice, remoteDevice, fingerprints.local, fingerprints.remote),
  });
}

/**
 * Whether a received proof opens under the identity's keys to exactly the text the device
 * at the other end of this connection had to seal. A proof that does not open is no proof.
 */
export async function checkProof(
  keys: ProofKeys,
  localDevice: string,
  remoteDevice: string,
  fingerprints: DtlsFingerprints,
  proof: string,
): Promise<boolean> {
  let opened: string;
  try {
    opened = await invoke('decrypt_from_peer', {
      remoteX25519PublicHex: keys.x25519PublicHex,
      remotePeerId: keys.peerId,
      ciphertextHex: proof,
    });
  } catch {
    return false;
  }
  return opened === proofText(remoteDevice, localDevice, fingerprints.remote, fingerprints.local);
}
