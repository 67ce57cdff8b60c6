// The identity of a scripted peer, held in the test process with Node's crypto: an Ed25519 key
// whose public half is the peer ID (it signs the discovery server's challenges and the X25519
// key of the key exchange), and an X25519 key for the envelopes peers seal for each other.
// The envelope is the core's: nonce (12) | ChaCha20-Poly1305 ciphertext | tag (16), under
// HKDF-SHA256 (no salt) of the X25519 shared secret with the info
// "kelvoran-e2e:{smaller peer ID}:{greater peer ID}".
import {
  createCipheriv,
  createDecipheriv,
  createPublicKey,
  diffieHellman,
  generateKeyPairSync,
  hkdfSync,
  randomBytes,
  sign,
  type KeyObject,
} from 'node:crypto';

const NONCE_BYTES = 12;
const TAG_BYTES = 16;

function rawPublicKey(key: KeyObject): Buffer {
  const { x } = key.export({ format: 'jwk' });
  if (typeof x !== 'string') throw new Error('public key without x');
  return Buffer.from(x, 'base64url');
}

function x25519PublicKeyObject(hex: string): KeyObject {
  if (!/^[0-9a-f]{64}$/i.test(hex)) throw new Error('an X25519 key is 64 hex characters');
  const x = Buffer.from(hex, 'hex').toString('base64url');
  return createPublicKey({ key: { kty: 'OKP', crv: 'X25519', x }, format: 'jwk' });
}

export class ScriptedIdentity {
  /** The Ed25519 public key, 64 lower-case hex characters. */
  readonly peerId: string;
  /** The X25519 public key, 64 lower-case hex characters. */
  readonly x25519: string;
  private readonly signing: KeyObject;
  private readonly agreement: KeyObject;

  constructor() {
    const ed25519 = generateKeyPairSync('ed25519');
    const x25519 = generateKeyPairSync('x25519');
    this.signing = ed25519.privateKey;
    this.agreement = x25519.privateKey;
    this.peerId = rawPublicKey(ed25519.publicKey).toString('hex');
    this.x25519 = rawPublicKey(x25519.publicKey).toString('hex');
  }

  /** An Ed25519 signature over the bytes of `hex`, as hex (challenges, the key exchange). */
  signHex(hex: string): string {
    return sign(null, Buffer.from(hex, 'hex'), this.signing).toString('hex');
  }

  /** The fields of this side's "key-exchange" message. */
  keyExchange(): { x25519PublicKey: string; signature: string } {
    return { x25519PublicKey: this.x25519, signature: this.signHex(this.x25519) };
  }

  /** Seals a text for a peer as its core's `decrypt_from_peer` opens it; hex. */
  sealFor(peerId: string, peerX25519: string, plaintext: string): string {
    const nonce = randomBytes(NONCE_BYTES);
    const cipher = createCipheriv('chacha20-poly1305', this.peerKey(peerId, peerX25519), nonce, {
      authTagLength: TAG_BYTES,
    });
    const body = Buffer.concat([cipher.update(plaintext, 'utf8'), cipher.final()]);
    return Buffer.concat([nonce, body, cipher.getAuthTag()]).toString('hex');
  }

  /** Opens what a peer's core sealed for us with `encrypt_for_peer`; throws when it does not open. */
  openFrom(peerId: string, peerX25519: string, sealedHex: string): string {
    const sealed = Buffer.from(sealedHex, 'hex');
    if (sealed.length < NONCE_BYTES + TAG_BYTES) throw new Error('envelope too short');
    const decipher = createDecipheriv(
      'chacha20-poly1305',
      this.peerKey(peerId, peerX25519),
      sealed.subarray(0, NONCE_BYTES),
      { authTagLength: TAG_BYTES },
    );
    decipher.setAuthTag(sealed.subarray(sealed.length - TAG_BYTES));
    const body = sealed.subarray(NONCE_BYTES, sealed.length - TAG_BYTES);
    return Buffer.concat([decipher.update(body), decipher.final()]).toString('utf8');
  }

  private peerKey(peerId: string, peerX25519: string): Buffer {
    const shared = diffieHellman({
      privateKey: this.agreement,
      publicKey: x25519PublicKeyObject(peerX25519),
    });
    const [first, second] = [this.peerId, peerId.toLowerCase()].sort();
    // An empty salt is HMAC's all-zero key, as the core's HKDF without salt.
    return Buffer.from(
      hkdfSync('sha256', shared, Buffer.alloc(0), `kelvoran-e2e:${first}:${second}`, 32),
    );
  }
}
