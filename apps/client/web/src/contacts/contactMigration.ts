// Once per database: peers this side has keys for and messages with become accepted contacts.
// Earlier releases had no contact list; this keeps their conversation partners reachable.

import { invoke } from '../lib/bridge';
import { createLogger } from '../lib/logger';
import type { Contact, ContactStore } from './contactStore';

const log = createLogger('db');

export const CONTACT_MIGRATION_SETTING = 'contacts_migration_v1_completed';

export async function migrateKnownPeers(
  store: ContactStore,
  now: () => number = Date.now,
): Promise<void> {
  let completed: string | null = null;
  try {
    completed = await invoke('db_get_app_setting', { key: CONTACT_MIGRATION_SETTING });
  } catch {
    // An unreadable setting counts as unset: the migration only adds what is missing.
  }
  if (completed === 'true') {
    log.debug('contact migration already completed, skipping');
    return;
  }
  const migrated: Contact[] = [];
  try {
    const [keys, peersWithMessages] = await Promise.all([
      invoke('db_get_all_known_keys'),
      invoke('db_get_peer_ids_with_messages'),
    ]);
    const withMessages = new Set(peersWithMessages);
    for (const key of keys) {
      if (store.contactOf(key.peerId) || !withMessages.has(key.peerId)) continue;
      if (migrated.some((contact) => contact.peerId === key.peerId)) continue;
      const contact: Contact = {
        peerId: key.peerId,
        displayName: key.displayName || key.peerId.slice(0, 8),
        addedAt: now(),
        status: 'accepted',
        direction: 'outgoing',
      };
      await store.inRowOrder(contact.peerId, () =>
        invoke('db_add_contact', {
          peerId: contact.peerId,
          displayName: contact.displayName,
          status: contact.status,
          direction: contact.direction,
        }),
      );
      migrated.push(contact);
    }
    await invoke('db_set_app_setting', { key: CONTACT_MIGRATION_SETTING, value: 'true' });
  } catch (error) {
    store.putAll(migrated, 'local');
    log.warn('failed to migrate known peers to contacts:', error);
    return;
  }
  store.putAll(migrated, 'local');
  if (migrated.length > 0) {
    log.info(`migrated ${migrated.length} known peers with message history to contacts`);
  } else {
    log.debug('no known peers with message history to migrate');
  }
}
