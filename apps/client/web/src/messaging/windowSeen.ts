// Whether the user can see the window: it is visible and has the focus. Read receipts and
// unread clearing wait for this.

export function isWindowSeen(): boolean {
  return document.visibilityState === 'visible' && document.hasFocus();
}
