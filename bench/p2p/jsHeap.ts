// The V8 heap of pages, sampled through the DevTools protocol: what of a renderer's memory the
// page's scripts hold (live objects and garbage not yet collected), the rest being Chromium's.
import type { CDPSession, Page } from 'playwright-core';

/** Samples each page's used heap every `everyMs` until stopped; answers each page's peak, MiB. */
export async function sampleJsHeap(
  pages: readonly Page[],
  everyMs = 200,
): Promise<{ stop: () => Promise<number[]> }> {
  const sessions: CDPSession[] = await Promise.all(
    pages.map((page) => page.context().newCDPSession(page)),
  );
  const peaks = pages.map(() => 0);
  let running = true;
  const loop = (async () => {
    while (running) {
      const next = new Promise((resolve) => setTimeout(resolve, everyMs));
      const used = await Promise.all(
        sessions.map((cdp) =>
          cdp.send('Runtime.getHeapUsage').then(
            (usage) => usage.usedSize,
            () => 0,
          ),
        ),
      );
      used.forEach((bytes, i) => (peaks[i] = Math.max(peaks[i]!, bytes / (1024 * 1024))));
      await next;
    }
  })();
  return {
    stop: async () => {
      running = false;
      await loop;
      await Promise.all(sessions.map((cdp) => cdp.detach().catch(() => {})));
      return peaks;
    },
  };
}

/** A page's used heap after a full collection, MiB: what its scripts still hold. */
export async function jsHeapAfterCollection(page: Page): Promise<number> {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    return usedSize / (1024 * 1024);
  } finally {
    await cdp.detach().catch(() => {});
  }
}
