// Search in the running application over a seeded history of 1,000,000 plain messages
// (bench_search writes it into the host's data directory while the host is stopped), in a
// scene of its own:
//
// - from the search panel's 300 ms timer firing to the hits painted, for a rare word, a word
//   in a quarter of the messages, two words and a 3-character prefix;
// - the jump to the oldest hit of a 50,000-message conversation that the page does not hold
//   (the page holds the newest rows; that conversation is the oldest): from the click on the
//   hit to the outlined message painted, each time on a freshly loaded page.
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { Page } from 'playwright-core';
import { BIN_DIR } from '../../tests/e2e/lib/paths.js';
import type { Scene } from '../../tests/e2e/lib/scene.js';
import { createIdentity, submitUnlock, waitForFrame } from '../../tests/e2e/lib/screens.js';
import { figure, percentile } from './figures.js';
import { preparePage } from './pageProbes.js';
import { contactButton, PASSWORD, PEER_TIMEOUT_MS } from './peers.js';
import { reloadToFrame } from './reload.js';

const HISTORY_ROWS = 1_000_000;
const PARTNER_ROWS = 50_000;
/** The peer whose conversation with the user holds the oldest 50,000 rows. */
const PARTNER = 'd'.repeat(64);
/** Words as bench_search seeds them. */
const QUERIES: Record<string, string> = {
  rare: 'quokka',
  quarter: 'tomorrow',
  two_words: 'coffee tomorrow',
  prefix3: 'pla',
};
const JUMP_WORD = 'zeppelin';
const SEARCH_RUNS = 40;
const SEARCH_WARM_UP_RUNS = 3;
const JUMP_RUNS = 7;

/** Records when each 300 ms timer of the page fires: the search panel's is one of them. */
const TIMER_PROBE = `(() => {
  const fired = [];
  const original = window.setTimeout;
  window.setTimeout = function (callback, delay, ...rest) {
    if (delay === 300 && typeof callback === 'function') {
      const wrapped = (...args) => { fired.push(performance.now()); return callback(...args); };
      return original.call(this, wrapped, delay, ...rest);
    }
    return original.call(this, callback, delay, ...rest);
  };
  window.__timer300Fired = fired;
})();`;

/**
 * Types each text into the open search panel and answers the milliseconds from the panel's
 * timer firing to the task after the frame that shows the hits. Between texts the field is
 * emptied and the list left to go.
 */
async function searchPaintTimes(page: Page, texts: string[]): Promise<number[]> {
  return page.evaluate(async (texts) => {
    const field = document.querySelector<HTMLInputElement>('[role="search"] input');
    if (!field) throw new Error('no search field');
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    const type = (text: string) => {
      setValue.call(field, text);
      field.dispatchEvent(new Event('input', { bubbles: true }));
    };
    const panel = field.closest('[role="search"]')!;
    const searching = () => /searching\.\.\./.test(panel.textContent ?? '');
    const hitsShown = () =>
      !searching() && panel.querySelectorAll('#search-hits li[role="option"]').length > 0;
    const fired = (window as unknown as { __timer300Fired: number[] }).__timer300Fired;
    const until = (done: () => boolean, what: string) =>
      new Promise<number>((resolve, reject) => {
        let searchingSeenAt = Number.NaN;
        const check = () => {
          if (Number.isNaN(searchingSeenAt) && searching()) searchingSeenAt = performance.now();
          if (!done()) return false;
          observer.disconnect();
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
          return true;
        };
        const observer = new MutationObserver(check);
        observer.observe(panel, { childList: true, subtree: true, characterData: true });
        if (!check()) setTimeout(() => reject(new Error(`${what} within 10 s`)), 10_000);
      });
    const times: number[] = [];
    for (const text of texts) {
      type('');
      await until(() => !searching() && !panel.querySelector('#search-hits'), 'no clearing');
      const typedAt = performance.now();
      type(text);
      const paintedAt = await until(hitsShown, `no hits for ${text}`);
      // The panel's timer: the last 300 ms timer that fired after the text went in.
      const timerAt = fired.filter((at) => at >= typedAt && at <= paintedAt).at(-1);
      if (timerAt === undefined) throw new Error('the search timer was not seen');
      times.push(paintedAt - timerAt);
    }
    return times;
  }, texts);
}

/** Clicks hit `index` and answers the milliseconds to the outlined message painted. */
async function jumpPaintTime(page: Page, index: number, messageId: string): Promise<number> {
  return page.evaluate(
    async ({ index, messageId }) => {
      const hit = document.getElementById(`search-hit-${index}`);
      if (!hit) throw new Error(`no hit ${index}`);
      const outlined = () => {
        const row = document.querySelector(`[data-message-id="${messageId}"] > .outline-primary`);
        return row !== null && row.closest('[role="search"]') === null;
      };
      const painted = new Promise<number>((resolve, reject) => {
        const observer = new MutationObserver(() => {
          if (!outlined()) return;
          observer.disconnect();
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
        });
        observer.observe(document.body, {
          childList: true,
          subtree: true,
          attributes: true,
          attributeFilter: ['class'],
        });
        setTimeout(() => reject(new Error('the hit was not outlined within 20 s')), 20_000);
      });
      const start = performance.now();
      hit.click();
      return (await painted) - start;
    },
    { index, messageId },
  );
}

async function openSearch(page: Page): Promise<void> {
  await contactButton(page, PARTNER).click({ timeout: PEER_TIMEOUT_MS });
  await page.getByRole('button', { name: 'Search messages', exact: true }).click();
  await page.getByRole('search').locator('input').waitFor();
}

async function typeAndWaitForHits(page: Page, text: string): Promise<void> {
  await page.getByRole('search').locator('input').fill(text);
  await page.locator('#search-hits li[role="option"]').first().waitFor({ timeout: 20_000 });
  await page.getByText('searching...').waitFor({ state: 'detached' });
}

export async function measureSearch(scene: Scene): Promise<void> {
  await scene.discovery();
  const dir = await scene.tempDir();
  const first = await scene.host('host alice', dir);
  const setUpPage = await scene.page('alice set-up');
  await preparePage(setUpPage);
  await setUpPage.goto(first.url);
  await createIdentity(setUpPage, 'alice', PASSWORD);
  const { public_key: own } = await first.invoke<{ public_key: string }>('get_identity_info');
  await first.invoke('db_add_contact', {
    peerId: PARTNER,
    displayName: 'partner',
    status: 'accepted',
    direction: 'outgoing',
  });
  await setUpPage.close();
  await first.stop();

  const started = Date.now();
  await promisify(execFile)(
    join(BIN_DIR, 'bench_search'),
    [
      '--seed',
      dir,
      '--own',
      own,
      '--partner',
      PARTNER,
      '--messages',
      String(HISTORY_ROWS),
      '--partner-messages',
      String(PARTNER_ROWS),
      '--ends-at',
      String(started - 3_600_000),
    ],
    { maxBuffer: 64 * 1024 * 1024 },
  );
  figure('p2p.search_seed_rows_per_s', HISTORY_ROWS / ((Date.now() - started) / 1000), 'rows/s');

  const host = await scene.host('host alice seeded', dir);
  const page = await scene.page('alice');
  await preparePage(page);
  await page.addInitScript(TIMER_PROBE);
  await page.goto(host.url);
  await submitUnlock(page, PASSWORD);
  await waitForFrame(page);
  await page.bringToFront();
  await openSearch(page);

  for (const [name, text] of Object.entries(QUERIES)) {
    const runs = Array.from({ length: SEARCH_WARM_UP_RUNS + SEARCH_RUNS }, () => text);
    const times = (await searchPaintTimes(page, runs)).slice(SEARCH_WARM_UP_RUNS);
    figure(`p2p.search_paint_${name}_p50`, percentile(times, 50), 'ms');
    figure(`p2p.search_paint_${name}_p99`, percentile(times, 99), 'ms');
  }

  // The panel lists hits in the core's order; the oldest of them is the one to choose.
  const hits = await host.invoke<{ messageId: string; timestamp: number }[]>('db_search_messages', {
    query: `"${JUMP_WORD}"*`,
    limit: 20,
  });
  if (hits.length === 0) throw new Error('no hits for the jump word');
  const oldest = hits.reduce((a, b) => (b.timestamp < a.timestamp ? b : a));
  const index = hits.indexOf(oldest);
  const jumps: number[] = [];
  for (let run = 0; run < JUMP_RUNS; run += 1) {
    // A fresh page holds only the newest rows, never the oldest conversation's first ones.
    await reloadToFrame(page, PASSWORD);
    await openSearch(page);
    await typeAndWaitForHits(page, JUMP_WORD);
    jumps.push(await jumpPaintTime(page, index, oldest.messageId));
  }
  figure('p2p.search_jump_oldest_p50', percentile(jumps, 50), 'ms');
  figure('p2p.search_jump_oldest_max', Math.max(...jumps), 'ms');
}
