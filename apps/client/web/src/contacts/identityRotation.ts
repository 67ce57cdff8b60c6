// Rotating the identity from the settings screen. The core swaps the identity; this side tells
// the connected peers, keeps the contact list, and reloads into the new identity.

import { invoke, type IdentityRotation } from '../lib/bridge';
import type { KeysActions } from '../keys/keysFeature';
import type { ContactStore } from './contactStore';

/** The page reloads this long after the rotation was announced, so the messages can leave. */
export const RELOAD_AFTER_ROTATION_MS = 200;

export interface RotationDeps {
  store: ContactStore;
  broadcastKeyRotation: KeysActions['broadcastKeyRotation'];
  reload: () => void;
}

export interface RotationForm {
  currentPassword: string;
  /** Already trimmed by the form. */
  newUsername: string;
  newPassword: string;
}

/**
 * Rotates, announces, re-asks every contact, then reloads. Rejects with the core's text (for
 * instance "Wrong password"), having changed nothing.
 */
export async function rotateIdentity(
  { store, broadcastKeyRotation, reload }: RotationDeps,
  form: RotationForm,
): Promise<IdentityRotation> {
  const rotation = await invoke('rotate_identity', form);
  const { old_public_key: oldPeerId, new_public_key: newPeerId, signature } = rotation;
  broadcastKeyRotation(oldPeerId, newPeerId, signature);
  // Contact rows are sealed under the identity that wrote them, so the new identity could not
  // read them; and the peers know only the old peer ID. Each is written again, as a request
  // the new identity makes, before the page goes.
  await Promise.all(
    store
      .all()
      .filter((contact) => contact.peerId !== oldPeerId && contact.peerId !== newPeerId)
      .map((contact) =>
        store.add(contact.peerId, contact.displayName, 'local', 'pending', 'outgoing'),
      ),
  );
  setTimeout(reload, RELOAD_AFTER_ROTATION_MS);
  return rotation;
}
