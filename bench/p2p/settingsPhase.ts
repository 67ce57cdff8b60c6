// The settings screen from the sidebar's "Settings" pressed to the screen painted, in a scene
// of its own: one user in the frame, the screen opened and closed again and again. The time
// runs in the page from the click to the task after the first frame that holds the screen's
// last section (a requestAnimationFrame callback runs just before that frame is painted; a
// task it posts runs after).
import type { Page } from 'playwright-core';
import type { Scene } from '../../tests/e2e/lib/scene.js';
import { figureWithin, percentile } from './figures.js';
import { startPeer } from './peers.js';

const RUNS = 60;
/** Openings not counted: the first ones also load code and warm the page up. */
const WARM_UP_RUNS = 5;
const TARGET_MS = 50;

/** Opens and closes the settings `runs` times; answers the milliseconds to each paint. */
export async function settingsPaintTimes(page: Page, runs: number): Promise<number[]> {
  return page.evaluate(async (runs) => {
    const settingsButton = document.querySelector<HTMLButtonElement>(
      'button[aria-label="Settings"]',
    );
    if (!settingsButton) throw new Error('no Settings button');
    // The Danger Zone comes last: with it, the whole screen is there.
    const isOpen = () => document.querySelector('section[aria-label="Danger Zone"]') !== null;
    const times: number[] = [];
    for (let run = 0; run < runs; run += 1) {
      let observer: MutationObserver | undefined;
      const painted = new Promise<number>((resolve, reject) => {
        observer = new MutationObserver(() => {
          if (!isOpen()) return;
          observer?.disconnect();
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
        });
        observer.observe(document.body, { childList: true, subtree: true });
        setTimeout(() => reject(new Error('the settings did not open within 5 s')), 5_000);
      });
      const start = performance.now();
      settingsButton.click();
      try {
        times.push((await painted) - start);
      } finally {
        observer?.disconnect();
      }
      document.querySelector<HTMLButtonElement>('button[aria-label="Close settings"]')?.click();
      for (let wait = 0; isOpen(); wait += 1) {
        if (wait > 100) throw new Error('the settings did not close');
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      // The next opening starts from a settled frame.
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return times;
  }, runs);
}

export async function measureSettingsPaint(scene: Scene): Promise<void> {
  await scene.discovery();
  const alice = await startPeer(scene, 'alice');
  await alice.page.bringToFront();
  const times = await settingsPaintTimes(alice.page, WARM_UP_RUNS + RUNS);
  const counted = times.slice(WARM_UP_RUNS);
  figureWithin('p2p.settings_paint_p50', percentile(counted, 50), TARGET_MS, 'ms');
  figureWithin('p2p.settings_paint_p95', percentile(counted, 95), TARGET_MS, 'ms');
}
