// Contacts as a network feature: loads the contact store at start-up and owns the contact
// messages. The store is the directory the network side sweeps and retries from.

import type { NetworkFeature } from '../network/networkFeature';
import { CONTACT_ROUTES } from './contactMessages';
import type { ContactStore } from './contactStore';

export function contactsFeature(contacts: ContactStore): NetworkFeature {
  return {
    name: 'contacts',
    handlers: CONTACT_ROUTES,
    start: () => contacts.load(),
  };
}
