/** Whether the application window has the focus: the user sees new messages arrive. */
export function windowHasFocus(): boolean {
  return typeof document !== 'undefined' && document.hasFocus();
}
