// The peer messages of key exchange and trust on first use: a signed X25519 key, and the
// announcement of a rotated identity.

import { isHexKey, isNonEmptyString } from '../network/fieldChecks';
import { peerRoute, type FeatureContext } from '../network/networkFeature';
import { accept, refuse, type PeerMessageRoutes, type Step } from '../network/peerMessageRoute';

export type KeyExchangePeerMessage = {
  type: 'key-exchange';
  x25519PublicKey: string;
  signature: string;
  appVersion?: unknown;
};
export type KeyRotatedPeerMessage = {
  type: 'key-rotated';
  oldPublicKey: string;
  newPublicKey: string;
  signature: string;
};

/** What runs on a key message that passed its checks. */
export interface KeyMessageHandlers {
  keyExchange(context: FeatureContext, from: string, message: KeyExchangePeerMessage): Step;
  keyRotated(context: FeatureContext, from: string, message: KeyRotatedPeerMessage): Step;
}

export function keyRoutes(handlers?: KeyMessageHandlers): PeerMessageRoutes<FeatureContext> {
  return {
    'key-exchange': peerRoute({
      handle: handlers?.keyExchange,
      check: (f, from) =>
        isHexKey(f.x25519PublicKey) && isNonEmptyString(f.signature)
          ? accept<KeyExchangePeerMessage>({
              type: 'key-exchange',
              x25519PublicKey: f.x25519PublicKey,
              signature: f.signature,
              appVersion: f.appVersion,
            })
          : refuse('rejected invalid key-exchange from', from.slice(0, 8)),
    }),
    'key-rotated': peerRoute({
      handle: handlers?.keyRotated,
      check: (f, from) => {
        if (
          !isHexKey(f.oldPublicKey) ||
          !isHexKey(f.newPublicKey) ||
          !isNonEmptyString(f.signature)
        ) {
          return refuse('rejected invalid key-rotated from', from.slice(0, 8));
        }
        if (f.oldPublicKey !== from) {
          const text = `rejected key-rotated: sender ${from.slice(0, 8)} does not match oldPublicKey ${f.oldPublicKey.slice(0, 8)}`;
          return { ok: false, refusal: { silent: false, tag: 'crypto', values: [text] } };
        }
        return accept<KeyRotatedPeerMessage>({
          type: 'key-rotated',
          oldPublicKey: f.oldPublicKey,
          newPublicKey: f.newPublicKey,
          signature: f.signature,
        });
      },
    }),
  };
}
