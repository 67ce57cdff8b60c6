// With KELVORAN_BENCH_PROFILE set to a directory, the pages' CPU profiles of each measured
// phase are written there (`{phase}-{page}.cpuprofile`, open them in Chromium's performance
// panel), to find where a missed target's time goes.
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { CDPSession, Page } from 'playwright-core';

const DIRECTORY = process.env.KELVORAN_BENCH_PROFILE;

/** Runs `body` while the named pages are profiled (when profiling is asked for). */
export async function profiled<T>(
  phase: string,
  pages: Record<string, Page>,
  body: () => Promise<T>,
): Promise<T> {
  if (!DIRECTORY) return body();
  const sessions: [string, CDPSession][] = [];
  for (const [name, page] of Object.entries(pages)) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
    sessions.push([name, cdp]);
  }
  try {
    return await body();
  } finally {
    for (const [name, cdp] of sessions) {
      const { profile } = await cdp.send('Profiler.stop');
      await writeFile(join(DIRECTORY, `${phase}-${name}.cpuprofile`), JSON.stringify(profile));
      await cdp.detach();
    }
  }
}
