// What a page put in front of its user: every desktop notification it made and every sound it
// started, recorded by wrapping the page's own `Notification` and `HTMLMediaElement.play`
// before any script of the page runs. The real ones still run behind the wrappers.
import type { BrowserContext, Page } from 'playwright-core';

export interface ShownNotification {
  title: string;
  body: string;
  tag: string;
}

export interface Notices {
  notifications: ShownNotification[];
  /** The path of each media file started, such as "/sounds/pager.mp3". */
  plays: string[];
}

declare global {
  interface Window {
    __notices?: Notices;
  }
}

// A string, not a function: the transpiler would add helpers the page does not have.
const RECORDER = `(() => {
  const notices = { notifications: [], plays: [] };
  Object.defineProperty(window, '__notices', { value: notices });
  const Platform = window.Notification;
  if (typeof Platform === 'function') {
    window.Notification = class extends Platform {
      constructor(title, options) {
        notices.notifications.push({
          title: String(title),
          body: String((options && options.body) || ''),
          tag: String((options && options.tag) || ''),
        });
        super(title, options);
      }
    };
  }
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    notices.plays.push(new URL(this.currentSrc || this.src, location.href).pathname);
    return play.call(this);
  };
})();`;

/**
 * Grants the context notification permission and records, in each page it opens from now on,
 * what that page notifies and plays.
 */
export async function recordNotices(context: BrowserContext): Promise<void> {
  await context.grantPermissions(['notifications']);
  await context.addInitScript(RECORDER);
}

export async function noticesOf(page: Page): Promise<Notices> {
  const notices = await page.evaluate(() => window.__notices ?? null);
  if (!notices) throw new Error('the page records no notices: recordNotices first');
  return notices;
}

/** A point in the page's record; what came after it is `noticesSince`. */
export interface NoticeMark {
  notifications: number;
  plays: number;
}

export async function markNotices(page: Page): Promise<NoticeMark> {
  const { notifications, plays } = await noticesOf(page);
  return { notifications: notifications.length, plays: plays.length };
}

export async function noticesSince(page: Page, mark: NoticeMark): Promise<Notices> {
  const { notifications, plays } = await noticesOf(page);
  return {
    notifications: notifications.slice(mark.notifications),
    plays: plays.slice(mark.plays),
  };
}

/** Waits until the page has made a notification with this title and body. */
export async function waitForNotification(
  page: Page,
  expected: { title: string; body: string },
  timeoutMs: number,
): Promise<void> {
  await page.waitForFunction(
    ({ title, body }) =>
      window.__notices?.notifications.some((shown) => shown.title === title && shown.body === body),
    expected,
    { timeout: timeoutMs, polling: 100 },
  );
}

/** Waits until the page has started more than `count` sounds in all. */
export async function waitForPlays(page: Page, count: number, timeoutMs: number): Promise<void> {
  await page.waitForFunction((count) => (window.__notices?.plays.length ?? 0) > count, count, {
    timeout: timeoutMs,
    polling: 100,
  });
}
