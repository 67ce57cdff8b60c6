// Where a clicked notification leads. The frame registers how it opens a conversation; the
// notifications feature only knows the tag it gave the notification.

/** The tag of notifications about contact requests; any other tag is a conversation ID. */
export const CONTACT_REQUESTS_TAG = 'contact-requests';

export type NotificationNavigator = (tag: string) => void;

let navigator: NotificationNavigator | null = null;

/** Registers the frame's navigator; the returned function unregisters it. */
export function setNotificationNavigator(next: NotificationNavigator): () => void {
  navigator = next;
  return () => {
    if (navigator === next) navigator = null;
  };
}

/** Raises the window and opens what the notification was about, when a frame is shown. */
export function openNotificationTarget(tag: string): void {
  try {
    window.focus();
  } catch {
    // A window that cannot take the focus still opens the conversation.
  }
  navigator?.(tag);
}
