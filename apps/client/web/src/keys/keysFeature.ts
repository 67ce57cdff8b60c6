// Key exchange and trust on first use as a network feature: reads the local X25519 key and
// the pinned keys at start-up and owns the key messages. First in the channel-open sequence.

import { invoke } from '../lib/bridge';
import { createLogger } from '../lib/logger';
import type { FeatureContext, NetworkFeature } from '../network/networkFeature';
import { KEY_ROUTES } from './keyMessages';
import type { PeerKeyStore } from './peerKeyStore';

const log = createLogger('crypto');

async function loadKeys(keys: PeerKeyStore, context: FeatureContext): Promise<void> {
  const localPeerId = context.localPeerId;
  if (localPeerId === null) return;
  try {
    const key = await invoke('get_x25519_public_key');
    keys.setLocal(localPeerId, key);
    log.info('X25519 public key:', `${key.slice(0, 8)}...`);
  } catch {
    log.warn('failed to derive X25519 key');
  }
  try {
    const rows = await invoke('db_get_all_known_keys');
    keys.addKnown(rows, 'local');
    if (rows.length > 0) log.info(`loaded ${rows.length} known peer keys`);
  } catch {
    log.warn('failed to load known keys');
  }
}

export function keysFeature(keys: PeerKeyStore): NetworkFeature {
  return {
    name: 'keys',
    handlers: KEY_ROUTES,
    start: (context) => loadKeys(keys, context),
  };
}
