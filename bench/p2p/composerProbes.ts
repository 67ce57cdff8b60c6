// Writing through the application's own send path, as a user does: text into the open direct
// conversation's composer, then Enter. Times are wall-clock milliseconds taken in the page
// (`performance.timeOrigin + performance.now()`), comparable between pages of one machine.
import type { Page } from 'playwright-core';
import { DIRECT_CONVERSATION } from './pageProbes.js';

/**
 * Sends each text in turn and waits for its row to show in the sender's own conversation (or
 * the composer to empty) before the next; answers the moment of each Enter.
 */
export async function composeEach(page: Page, texts: string[]): Promise<number[]> {
  return page.evaluate(
    async ({ texts, regionSelector }) => {
      const region = document.querySelector(regionSelector);
      const field = region?.querySelector('textarea');
      if (!region || !field) throw new Error('no open conversation with a composer');
      const setValue = Object.getOwnPropertyDescriptor(
        HTMLTextAreaElement.prototype,
        'value',
      )!.set!;
      // Rows from other devices may land below it at once and scroll it out of the drawn
      // window: an emptied composer also tells that the application took the text.
      const shows = (text: string) => {
        if (field.value === '') return true;
        const rows = region.querySelectorAll('[data-message-id]');
        for (let i = rows.length - 1; i >= 0; i -= 1) {
          if (rows[i]!.textContent?.includes(text)) return true;
        }
        return false;
      };
      const sentAt: number[] = [];
      for (const text of texts) {
        setValue.call(field, text);
        field.dispatchEvent(new Event('input', { bubbles: true }));
        // Lets the composer take the text before the key arrives.
        await new Promise((resolve) => setTimeout(resolve, 0));
        let observer: MutationObserver | undefined;
        const shown = new Promise<void>((resolve, reject) => {
          observer = new MutationObserver(() => {
            if (shows(text)) resolve();
          });
          observer.observe(region, { subtree: true, childList: true, characterData: true });
          setTimeout(() => reject(new Error(`${text} did not show within 15 s`)), 15_000);
        });
        sentAt.push(performance.timeOrigin + performance.now());
        field.dispatchEvent(
          new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }),
        );
        try {
          if (!shows(text)) await shown;
        } finally {
          observer?.disconnect();
        }
      }
      return sentAt;
    },
    { texts, regionSelector: DIRECT_CONVERSATION },
  );
}

type SeenWindow = Window & { __benchSeen?: Map<string, number> };

/**
 * From now on notes when each row whose text holds `[{tag}-{n}]` first shows in the page's
 * open direct conversation; read with `seenAt`.
 */
export async function watchRows(page: Page, tag: string): Promise<void> {
  await page.evaluate(
    ({ tag, regionSelector }) => {
      const region = document.querySelector(regionSelector);
      if (!region) throw new Error('no open conversation');
      const seen = new Map<string, number>();
      (window as SeenWindow).__benchSeen = seen;
      const pattern = new RegExp(`\\[${tag}-(\\d+)\\]`);
      new MutationObserver(() => {
        const now = performance.timeOrigin + performance.now();
        const rows = region.querySelectorAll('[data-message-id]');
        for (let i = rows.length - 1; i >= Math.max(0, rows.length - 8); i -= 1) {
          const match = pattern.exec(rows[i]!.textContent ?? '');
          if (match && !seen.has(match[1]!)) seen.set(match[1]!, now);
        }
      }).observe(region, { subtree: true, childList: true, characterData: true });
    },
    { tag, regionSelector: DIRECT_CONVERSATION },
  );
}

/** Waits until row `n` of the watch showed; answers when it did. */
export async function seenAt(page: Page, n: number, timeoutMs: number): Promise<number> {
  const handle = await page.waitForFunction(
    (n) => (window as SeenWindow).__benchSeen?.get(String(n)),
    n,
    { timeout: timeoutMs },
  );
  return (await handle.jsonValue()) as number;
}
