// The notifications the other features raise: new messages, contact events and group
// invitations. No failure reaches the user or the caller: each is logged and the event goes on.

import { createLogger } from '../lib/logger';
import { getNotificationsEnabled } from './notificationSettings';
import { CONTACT_REQUESTS_TAG } from './notificationTarget';
import { platformNotification, requestGranted } from './permission';
import { presentIfGranted, showNotification } from './showNotification';
import { windowHasFocus } from './windowFocus';

export { playMessageSound } from './sounds';

const log = createLogger('app');

/** The name a peer gave, or the first 8 characters of its peer ID when it gave none. */
function nameOrShortId(name: string, peerId: string): string {
  return name.trim() === '' ? peerId.slice(0, 8) : name;
}

/**
 * A message the conversation store took as new from a peer: the sender's name and the body
 * (already opened, or the placeholder), tagged by the conversation (peer or group ID).
 * Nothing while notifications are off or the window has the focus.
 */
export async function notifyMessage(
  title: string,
  body: string,
  conversationId: string,
): Promise<void> {
  if (!getNotificationsEnabled() || windowHasFocus()) return;
  try {
    await showNotification(title, body, conversationId);
  } catch (error) {
    log.warn('failed to send notification', error);
    const platform = platformNotification();
    if (!platform) return;
    if (platform.permission === 'default') {
      await requestGranted().catch(() => {});
      return;
    }
    presentIfGranted(title, body, conversationId);
  }
}

interface EventNotice {
  title: string;
  body: string;
  tag: string;
  /** Logged after it was shown. */
  sent: string;
  /** Logged when showing it failed. */
  failed: string;
}

/** Contact and group events show whether or not the window has the focus. */
async function notifyEvent(notice: EventNotice): Promise<void> {
  if (!getNotificationsEnabled()) return;
  try {
    if (await showNotification(notice.title, notice.body, notice.tag)) log.info(notice.sent);
  } catch (error) {
    log.warn(notice.failed, error);
    presentIfGranted(notice.title, notice.body, notice.tag);
  }
}

export function notifyContactRequest(peerId: string, displayName: string): Promise<void> {
  const peer8 = peerId.slice(0, 8);
  return notifyEvent({
    title: 'Contact Request',
    body: `${nameOrShortId(displayName, peerId)} wants to add you as a contact`,
    tag: CONTACT_REQUESTS_TAG,
    sent: `sent contact request notification for ${peer8}`,
    failed: 'failed to send contact request notification',
  });
}

export function notifyContactAccepted(peerId: string, displayName: string): Promise<void> {
  const peer8 = peerId.slice(0, 8);
  return notifyEvent({
    title: 'Contact Request Accepted',
    body: `${nameOrShortId(displayName, peerId)} accepted your contact request`,
    tag: peerId,
    sent: `sent contact accepted notification for ${peer8}`,
    failed: 'failed to send contact accepted notification',
  });
}

/** This side joined a group from the inviter's invitation. */
export function notifyGroupInvitation(
  inviterPeerId: string,
  inviterName: string,
  groupId: string,
  groupName: string,
): Promise<void> {
  return notifyEvent({
    title: 'Group Invitation',
    body: `${nameOrShortId(inviterName, inviterPeerId)} added you to ${groupName}`,
    tag: groupId,
    sent: `sent group invitation notification for ${groupId.slice(0, 8)}`,
    failed: 'failed to send group invitation notification',
  });
}
