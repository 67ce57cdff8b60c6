// Putting one notification on screen: plain, bounded texts, tagged by conversation so that a
// newer notification replaces the older, and a click that leads back to the conversation.

import { permissionGranted, platformNotification, requestGranted } from './permission';
import { MAX_BODY_CHARS, MAX_TITLE_CHARS, plainText } from './plainText';
import { openNotificationTarget } from './notificationTarget';

/** Shows it at once; throws where the environment has no Notification interface. */
export function presentNotification(title: string, body: string, tag: string): void {
  const Platform = platformNotification();
  if (!Platform) throw new Error('notifications are not supported');
  const shown = new Platform(plainText(title, MAX_TITLE_CHARS), {
    body: plainText(body, MAX_BODY_CHARS),
    tag,
  });
  shown.onclick = () => {
    shown.close();
    openNotificationTarget(tag);
  };
}

/**
 * Shows it once permission is granted, asking for it first when it is not; answers whether
 * it was shown. Rejects when asking or showing fails.
 */
export async function showNotification(title: string, body: string, tag: string): Promise<boolean> {
  if (!(await permissionGranted()) && !(await requestGranted())) return false;
  presentNotification(title, body, tag);
  return true;
}

/** The fallback after a failure: shows it directly only when the page's permission allows. */
export function presentIfGranted(title: string, body: string, tag: string): void {
  if (platformNotification()?.permission !== 'granted') return;
  try {
    presentNotification(title, body, tag);
  } catch {
    // The failure was logged already; the event that caused it goes on.
  }
}
