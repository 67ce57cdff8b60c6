/** The part of `navigator` that tells a touch-first Apple device. */
export type NavigatorLike = Pick<Navigator, 'userAgent' | 'maxTouchPoints'>;

/**
 * iPhone, iPad or iPod, or a device reporting itself as a Mac while taking touch (an iPad that
 * asks for desktop pages). Such devices have no desktop notifications and no self-update.
 */
export function isTouchFirstApple(
  nav: NavigatorLike | undefined = typeof navigator === 'undefined' ? undefined : navigator,
): boolean {
  if (!nav) return false;
  const agent = nav.userAgent;
  if (/iPhone|iPad|iPod/.test(agent)) return true;
  return /Macintosh/.test(agent) && nav.maxTouchPoints > 0;
}
