// What the calls phase reads in a page: when a call button was clicked, when the incoming ring
// showed, when the first remote video frame was drawn; and the renderer's CPU time and heap
// through the DevTools protocol.
import type { CDPSession, Page } from 'playwright-core';

/** Times in milliseconds since the epoch, on the page's clock (one machine, one clock). */
export interface CallMarks {
  /** The last click on each labelled button. */
  clickAt: Record<string, number>;
  /** The first moment the incoming ring ("… is calling (…)...") was in the document. */
  ringShownAt: number | null;
  /** The first remote video frame presented in a "Video of …" element. */
  frameAt: number | null;
}

interface ProbeWindow {
  __callMarks?: CallMarks;
}

/**
 * Installed by `page.evaluate`. The ring counts as shown once its text is in the document
 * (a mutation observer runs before the next paint); a frame counts as drawn when the video
 * element's frame callback fires, which Chromium calls for a frame sent to the compositor.
 */
export function installCallProbe(): void {
  const w = window as unknown as ProbeWindow;
  if (w.__callMarks) return;
  const now = () => performance.timeOrigin + performance.now();
  const marks: CallMarks = { clickAt: {}, ringShownAt: null, frameAt: null };
  w.__callMarks = marks;
  document.addEventListener(
    'click',
    (event) => {
      const label = (event.target as Element | null)
        ?.closest?.('button')
        ?.getAttribute('aria-label');
      if (label) marks.clickAt[label] = now();
    },
    true,
  );
  type FrameVideo = HTMLVideoElement & { requestVideoFrameCallback(cb: () => void): number };
  const watched = new WeakSet<Element>();
  const look = () => {
    if (marks.ringShownAt === null) {
      const rings = document.querySelectorAll('[role="alert"], section[aria-label="Current call"]');
      if ([...rings].some((node) => node.textContent?.includes(' is calling ('))) {
        marks.ringShownAt = now();
      }
    }
    for (const video of document.querySelectorAll<FrameVideo>('video[aria-label^="Video of "]')) {
      if (watched.has(video)) continue;
      watched.add(video);
      video.requestVideoFrameCallback(() => {
        marks.frameAt ??= now();
      });
    }
  };
  new MutationObserver(look).observe(document.body, {
    childList: true,
    subtree: true,
    characterData: true,
  });
}

export function resetMarks(page: Page): Promise<void> {
  return page.evaluate(() => {
    const marks = (window as unknown as ProbeWindow).__callMarks!;
    marks.clickAt = {};
    marks.ringShownAt = null;
    marks.frameAt = null;
  });
}

export function readMarks(page: Page): Promise<CallMarks> {
  return page.evaluate(() => (window as unknown as ProbeWindow).__callMarks!);
}

/** The renderer process's CPU seconds and the page's live JS heap, from the DevTools protocol. */
export class RendererMeter {
  private constructor(private readonly cdp: CDPSession) {}

  static async attach(page: Page): Promise<RendererMeter> {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    return new RendererMeter(cdp);
  }

  private async metric(name: string): Promise<number> {
    const { metrics } = await this.cdp.send('Performance.getMetrics');
    const found = metrics.find((entry) => entry.name === name);
    if (!found) throw new Error(`no ${name} metric`);
    return found.value;
  }

  /** CPU seconds of the whole renderer process (all its threads, WebRTC's among them). */
  processTime(): Promise<number> {
    return this.metric('ProcessTime');
  }

  /** Bytes of JS heap in use after a full collection. */
  async heapAfterGc(): Promise<number> {
    await this.cdp.send('HeapProfiler.collectGarbage');
    return this.metric('JSHeapUsedSize');
  }
}

/** Percent of one core each meter's renderer used over `ms`. */
export async function cpuPercent(meters: RendererMeter[], ms: number): Promise<number[]> {
  const start = await Promise.all(meters.map((meter) => meter.processTime()));
  const startedAt = performance.now();
  await new Promise((resolve) => setTimeout(resolve, ms));
  const end = await Promise.all(meters.map((meter) => meter.processTime()));
  const seconds = (performance.now() - startedAt) / 1000;
  return end.map((value, i) => ((value - start[i]!) / seconds) * 100);
}
