// The invite a member gets: the group record, and the group key sealed for that member when
// its X25519 key is accepted. The key never travels unsealed.

import { createLogger } from '../lib/logger';
import type { FeatureContext } from '../network/networkFeature';
import type { OutgoingPeerMessage } from '../network/peerEnvelope';
import { wireGroup, type Group } from './groupRecord';
import type { CoreInvoke } from './groupStore';

const log = createLogger('crypto');

export async function buildInvite(
  core: CoreInvoke,
  group: Group,
  key: string | undefined,
  member: string,
  keyOf: (peerId: string) => string | undefined,
): Promise<OutgoingPeerMessage> {
  const invite: OutgoingPeerMessage = { type: 'group-invite', group: wireGroup(group) };
  const memberKey = keyOf(member);
  if (key === undefined || memberKey === undefined) return invite;
  try {
    const encryptedGroupKey = await core('encrypt_for_peer', {
      remoteX25519PublicHex: memberKey,
      remotePeerId: member,
      plaintext: key,
    });
    return { ...invite, encryptedGroupKey };
  } catch (error) {
    log.error('failed to encrypt group key', error);
    return invite;
  }
}

/**
 * Invites each of `members` (`key` sealed for each), sending each invite as soon as it is
 * sealed. The sealing calls go to the core all at once: one after another, a 256-member
 * group's rotation would wait out 255 bridge round trips. Settles when all went out.
 */
export async function sendInvites(
  core: CoreInvoke,
  context: FeatureContext | null,
  group: Group,
  key: string | undefined,
  members: readonly string[],
  keyOf: (peerId: string) => string | undefined,
): Promise<void> {
  await Promise.all(
    members.map(async (member) => {
      const invite = await buildInvite(core, group, key, member, keyOf);
      context?.sendToPeer(member, invite);
    }),
  );
}
