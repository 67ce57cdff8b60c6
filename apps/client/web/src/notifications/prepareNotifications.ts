import { initNotificationPermission } from './permission';
import { preloadSound } from './sounds';

/** The first start-up step: asks for permission and loads the chosen sound, neither awaited. */
export function prepareNotifications(): void {
  void initNotificationPermission();
  preloadSound();
}
