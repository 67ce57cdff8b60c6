// Whether desktop notifications may be shown, answered by the page's Notification interface
// once it has a settled state and by the host's notification plug-in while it has not.

import { isPermissionGranted, requestPermission } from '../lib/bridge/plugins';
import { createLogger } from '../lib/logger';

const log = createLogger('app');

/** The platform's Notification interface, or undefined where the environment has none. */
export function platformNotification(): typeof Notification | undefined {
  return typeof Notification === 'function' ? Notification : undefined;
}

/** Rejects when the plug-in cannot answer. */
export async function permissionGranted(): Promise<boolean> {
  const permission = platformNotification()?.permission;
  if (permission !== undefined && permission !== 'default') return permission === 'granted';
  return isPermissionGranted();
}

/** Asks the plug-in; answers whether permission is now granted. Rejects on failure. */
export async function requestGranted(): Promise<boolean> {
  return (await requestPermission()) === 'granted';
}

/** Asks once at start-up unless permission is already granted. Never rejects. */
export async function initNotificationPermission(): Promise<void> {
  try {
    if (await permissionGranted()) return;
    await requestPermission();
  } catch (error) {
    log.warn('failed to request notification permission', error);
    const platform = platformNotification();
    if (platform?.permission !== 'default') return;
    try {
      await platform.requestPermission();
    } catch {
      // Nothing more to try: notifications stay off until the user grants them.
    }
  }
}
