// Key exchange and trust on first use as a network feature. At start-up it reads the local
// X25519 key and the pinned keys; first in the channel-open sequence it sends this side's
// signed key; it checks every received key against the pinned one, and announces and takes
// note of identity rotations.

import { APP_VERSION } from '../config';
import { invoke, type KnownKeyRow } from '../lib/bridge';
import { KeyedChain } from '../lib/keyedChain';
import { createLogger } from '../lib/logger';
import { incrementMetric } from '../lib/metrics';
import type { FeatureContext, NetworkFeature } from '../network/networkFeature';
import type { SessionAddress } from '../network/sessionAddress';
import { keyRoutes, type KeyExchangePeerMessage, type KeyRotatedPeerMessage } from './keyMessages';
import { KeyTrustStore, type KeyRotation, type KeyWarning } from './keyTrustStore';
import { PeerKeyStore } from './peerKeyStore';

const cryptoLog = createLogger('crypto');
const tofuLog = createLogger('tofu');

/** What a rotation notice pins for the new peer ID until that peer's own key exchange. */
export const PENDING_KEY_PLACEHOLDER = 'pending-key-exchange';
/** Longer version texts a peer announces are ignored. */
export const MAX_APP_VERSION = 32;

/** The key operations the views and the other features use. */
export interface KeysActions {
  /** The accepted X25519 key of a peer; with it, messages to the peer are sealed. */
  getPeerX25519Key(peerId: string): string | undefined;
  keyWarnings(): ReadonlyMap<string, KeyWarning>;
  keyRotations(): readonly KeyRotation[];
  /** Moves whenever a key is accepted; views that show decrypted text decrypt again. */
  peerKeyVersion(): number;
  peerVersions(): ReadonlyMap<string, string>;
  /** The user accepts a changed key: it is pinned, then the warning goes. */
  dismissKeyWarning(peerId: string): Promise<void>;
  dismissKeyRotation(oldPeerId: string): void;
  /** Tells every peer with an open session; answers how many were told. */
  broadcastKeyRotation(oldPeerId: string, newPeerId: string, signature: string): number;
}

export interface Keys {
  /** Accepted keys by peer, the local one included; its version is `peerKeyVersion`. */
  readonly peerKeys: PeerKeyStore;
  /** Key warnings, rotation notices and peer versions. */
  readonly trust: KeyTrustStore;
  readonly feature: NetworkFeature;
  readonly actions: KeysActions;
  /** The pinned-key records read at start-up (their names prime the name directory). */
  knownKeyRows(): readonly KnownKeyRow[];
}

export interface KeysOptions {
  now?: () => number;
}

export function createKeys({ now = Date.now }: KeysOptions = {}): Keys {
  const peerKeys = new PeerKeyStore();
  const trust = new KeyTrustStore();
  // Two key exchanges of one peer back to back must not both read the pinned record first.
  const trustChecks = new KeyedChain();
  let rows: readonly KnownKeyRow[] = [];
  let context: FeatureContext | null = null;

  async function start(ctx: FeatureContext): Promise<void> {
    context = ctx;
    const localPeerId = ctx.localPeerId;
    if (localPeerId === null) return;
    try {
      const key = await invoke('get_x25519_public_key');
      peerKeys.setLocal(localPeerId, key.toLowerCase());
      cryptoLog.info('X25519 public key:', `${key.slice(0, 8)}...`);
    } catch {
      cryptoLog.warn('failed to derive X25519 key');
    }
    try {
      rows = await invoke('db_get_all_known_keys');
      peerKeys.addKnown(rows, 'local');
      if (rows.length > 0) cryptoLog.info(`loaded ${rows.length} known peer keys`);
    } catch {
      cryptoLog.warn('failed to load known keys');
    }
  }

  /** To one device: each device of a peer pins the key on its own (a new one has none yet). */
  async function sendKeyExchange(session: SessionAddress, ctx: FeatureContext): Promise<void> {
    const own = peerKeys.getSnapshot().local;
    if (own === null) return;
    let signature: string;
    try {
      signature = await invoke('sign_key_exchange', { x25519PublicHex: own });
    } catch (error) {
      cryptoLog.error(
        'failed to sign key exchange — skipping (unsigned keys are a MITM risk):',
        error,
      );
      return;
    }
    ctx.sendToSession(session, {
      type: 'key-exchange',
      x25519PublicKey: own,
      signature,
      appVersion: APP_VERSION,
    });
  }

  /** Compares a verified key with the pinned one; a store failure lets the key through. */
  async function checkTrust(peerId: string, key: string): Promise<void> {
    const peer8 = peerId.slice(0, 8);
    try {
      const pinned = await invoke('db_get_known_key', { peerId });
      if (pinned === null) {
        await invoke('db_save_known_key', { peerId, x25519Public: key });
        tofuLog.info(`pinned key for ${peer8}...`);
      } else if (pinned.x25519Public.toLowerCase() === key) {
        await invoke('db_save_known_key', { peerId, x25519Public: key });
      } else {
        incrementMetric('crypto.key_warnings');
        tofuLog.warn(`KEY CHANGED for ${peer8}...`);
        trust.warn(peerId, { oldKey: pinned.x25519Public, newKey: key });
      }
    } catch (error) {
      tofuLog.warn('TOFU check failed — accepting key without verification:', error);
    }
  }

  async function onKeyExchange(
    ctx: FeatureContext,
    from: string,
    message: KeyExchangePeerMessage,
  ): Promise<void> {
    const peer8 = from.slice(0, 8);
    // Peer IDs and keys are compared as text, so every key is kept in lower case.
    const key = message.x25519PublicKey.toLowerCase();
    const valid = await invoke('verify_key_exchange', {
      senderEd25519PubHex: from,
      x25519PublicHex: key,
      signatureHex: message.signature,
    });
    if (!valid) {
      cryptoLog.warn(`REJECTED X25519 key from ${peer8}... — invalid signature`);
      incrementMetric('crypto.key_exchange_rejected');
      return;
    }
    incrementMetric('crypto.key_exchanges');
    cryptoLog.info(`verified X25519 key from ${peer8}...`);
    await trustChecks.run(from, () => checkTrust(from, key));
    peerKeys.accept(from, key, 'peer');
    const { appVersion } = message;
    if (typeof appVersion === 'string' && appVersion.length <= MAX_APP_VERSION) {
      trust.setPeerVersion(from, appVersion);
      ctx.onPeerVersion(from, appVersion);
    }
  }

  async function onKeyRotated(
    _ctx: FeatureContext,
    from: string,
    message: KeyRotatedPeerMessage,
  ): Promise<void> {
    const peer8 = from.slice(0, 8);
    const newPeerId = message.newPublicKey.toLowerCase();
    const new8 = newPeerId.slice(0, 8);
    const valid = await invoke('verify_key_exchange', {
      senderEd25519PubHex: message.oldPublicKey,
      x25519PublicHex: newPeerId,
      signatureHex: message.signature,
    });
    if (!valid) {
      cryptoLog.warn(`REJECTED key-rotated from ${peer8}... — invalid signature`);
      incrementMetric('crypto.key_exchange_rejected');
      return;
    }
    // The new identity has its own X25519 key, so the old peer's key is never pinned for it:
    // the placeholder makes its first key exchange a warning the user must acknowledge. A
    // record already pinned for the new ID is left alone.
    try {
      await trustChecks.run(newPeerId, async () => {
        if ((await invoke('db_get_known_key', { peerId: newPeerId })) !== null) return;
        await invoke('db_save_known_key', {
          peerId: newPeerId,
          x25519Public: PENDING_KEY_PLACEHOLDER,
        });
      });
      tofuLog.info(`key rotation: ${peer8}... → ${new8}...`);
    } catch (error) {
      tofuLog.warn('failed to save rotated key:', error);
    }
    trust.addRotation({ oldPeerId: from, newPeerId, timestamp: now() });
    incrementMetric('crypto.key_rotations');
    cryptoLog.info(`peer ${peer8}... rotated keys → ${new8}...`);
  }

  const actions: KeysActions = {
    getPeerX25519Key: (peerId) => peerKeys.keyOf(peerId),
    keyWarnings: () => trust.getSnapshot().keyWarnings,
    keyRotations: () => trust.getSnapshot().keyRotations,
    peerKeyVersion: () => peerKeys.version,
    peerVersions: () => trust.getSnapshot().peerVersions,
    dismissKeyWarning: async (peerId) => {
      const warning = trust.getSnapshot().keyWarnings.get(peerId);
      if (!warning) return;
      try {
        await trustChecks.run(peerId, () =>
          invoke('db_save_known_key', { peerId, x25519Public: warning.newKey }),
        );
      } catch (error) {
        // The warning stays: the user's acknowledgement did not reach the pinned record.
        tofuLog.error('failed to pin acknowledged key:', error);
        return;
      }
      // A newer warning that came meanwhile is the user's next question.
      if (trust.getSnapshot().keyWarnings.get(peerId) === warning) trust.clearWarning(peerId);
    },
    dismissKeyRotation: (oldPeerId) => trust.dismissRotations(oldPeerId),
    broadcastKeyRotation: (oldPeerId, newPeerId, signature) => {
      if (!context) return 0;
      const message = {
        type: 'key-rotated',
        oldPublicKey: oldPeerId,
        newPublicKey: newPeerId,
        signature,
      };
      let told = 0;
      for (const peerId of context.connMgr.getConnectedPeerIds()) {
        if (context.sendToPeer(peerId, message)) told += 1;
      }
      return told;
    },
  };

  const feature: NetworkFeature = {
    name: 'keys',
    handlers: keyRoutes({ keyExchange: onKeyExchange, keyRotated: onKeyRotated }),
    start,
    onSessionOpen: sendKeyExchange,
    onChannelClose: (peerId) => trust.forgetPeerVersion(peerId),
  };

  return { peerKeys, trust, feature, actions, knownKeyRows: () => rows };
}
