// Memory and CPU time of the processes behind one user of the bench: the headless host and the
// Chromium renderer that draws its page, read from /proc (PSS, so pages the renderers share
// with each other and with the browser count once, split between them).
//
// The run has a PID namespace of its own (run.sh), and the processes are looked for among this
// process's descendants only. A host is known by its data directory on its command line. A
// renderer is known by work: every page sits in a browser context of its own, and Chromium
// never shares a renderer between contexts, so the page that spins for a moment is drawn by the
// one renderer whose CPU time grows by about that much.
import { readdir, readFile } from 'node:fs/promises';
import type { Page } from 'playwright-core';

const TICKS_PER_S = 100;
const SPIN_MS = 600;

interface ProcessEntry {
  pid: number;
  ppid: number;
  cmdline: string[];
}

async function readProcess(pid: number): Promise<ProcessEntry | null> {
  try {
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
    // The name in parentheses may hold spaces; the fields after its last ')' are plain.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const cmdline = (await readFile(`/proc/${pid}/cmdline`, 'utf8')).split('\0');
    return { pid, ppid: Number(fields[1]), cmdline };
  } catch {
    return null; // gone meanwhile
  }
}

/** Every process below this one. */
async function descendants(): Promise<ProcessEntry[]> {
  const pids = (await readdir('/proc')).filter((name) => /^\d+$/.test(name)).map(Number);
  const all = (await Promise.all(pids.map(readProcess))).filter((p) => p !== null);
  const below = new Set([process.pid]);
  // Parents may have higher IDs than their children after a wrap: repeat until nothing joins.
  for (let grew = true; grew;) {
    grew = false;
    for (const entry of all) {
      if (!below.has(entry.pid) && below.has(entry.ppid)) {
        below.add(entry.pid);
        grew = true;
      }
    }
  }
  return all.filter((entry) => entry.pid !== process.pid && below.has(entry.pid));
}

/** The headless host started on `dataDir`. */
export async function hostPid(dataDir: string): Promise<number> {
  const hosts = (await descendants()).filter(
    (p) =>
      p.cmdline[0]?.endsWith('kelvoran-headless') &&
      p.cmdline.some((arg, i) => arg === dataDir && p.cmdline[i - 1] === '--data-dir'),
  );
  if (hosts.length !== 1) throw new Error(`${hosts.length} hosts run on ${dataDir}`);
  return hosts[0]!.pid;
}

async function cpuTicks(pid: number): Promise<number> {
  const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  // utime and stime, the 14th and 15th fields of the whole line.
  return Number(fields[11]) + Number(fields[12]);
}

/** The renderer process that runs `page`'s scripts. */
export async function rendererPid(page: Page): Promise<number> {
  // Chromium rewrites its children's command lines as one text with spaces.
  const renderers = (await descendants()).filter((p) =>
    p.cmdline.join(' ').includes(' --type=renderer '),
  );
  const before = await Promise.all(renderers.map((r) => cpuTicks(r.pid).catch(() => 0)));
  await page.evaluate((ms) => {
    const until = performance.now() + ms;
    while (performance.now() < until);
  }, SPIN_MS);
  const after = await Promise.all(renderers.map((r) => cpuTicks(r.pid).catch(() => 0)));
  const grown = renderers.map((r, i) => ({
    pid: r.pid,
    ms: ((after[i]! - before[i]!) * 1000) / TICKS_PER_S,
  }));
  // On a busy machine the spin may not get the whole CPU; half of it is still unmistakable,
  // and no other renderer may come near.
  const busy = grown.filter((r) => r.ms >= SPIN_MS / 2);
  if (busy.length !== 1) {
    throw new Error(`no single renderer spun for the page: ${JSON.stringify(grown)}`);
  }
  return busy[0]!.pid;
}

/** CPU seconds (user and system) of every process below this one, by process ID. */
export async function cpuSnapshot(): Promise<Map<number, number>> {
  const snapshot = new Map<number, number>();
  for (const entry of await descendants()) {
    const ticks = await cpuTicks(entry.pid).catch(() => null);
    if (ticks !== null) snapshot.set(entry.pid, ticks / TICKS_PER_S);
  }
  return snapshot;
}

/** CPU seconds each process spent between two snapshots (those gone meanwhile left out). */
export function cpuSpent(
  before: Map<number, number>,
  after: Map<number, number>,
): Map<number, number> {
  const spent = new Map<number, number>();
  for (const [pid, seconds] of after) spent.set(pid, seconds - (before.get(pid) ?? 0));
  return spent;
}

/** PSS of a process, in KiB. */
export async function pssKiB(pid: number): Promise<number> {
  const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8');
  const match = /^Pss:\s+(\d+) kB$/m.exec(rollup);
  if (!match) throw new Error(`no Pss line for process ${pid}`);
  return Number(match[1]);
}

/** The processes of one user of the bench. */
export interface UserProcesses {
  host: number;
  renderer: number;
}

/** Per sample: the host's, the renderer's and their sum, in MiB. */
export interface PssSample {
  host: number;
  renderer: number;
  total: number;
}

async function sampleOnce(user: UserProcesses): Promise<PssSample> {
  const [host, renderer] = await Promise.all([pssKiB(user.host), pssKiB(user.renderer)]);
  return { host: host / 1024, renderer: renderer / 1024, total: (host + renderer) / 1024 };
}

/** Samples each user every `everyMs` until stopped; answers every sample per user. */
export function samplePss(
  users: readonly UserProcesses[],
  everyMs = 200,
): { stop: () => Promise<PssSample[][]> } {
  const samples: PssSample[][] = users.map(() => []);
  let running = true;
  let failure: unknown;
  const loop = (async () => {
    while (running) {
      const next = new Promise((resolve) => setTimeout(resolve, everyMs));
      try {
        const taken = await Promise.all(users.map(sampleOnce));
        taken.forEach((sample, i) => samples[i]!.push(sample));
      } catch (error) {
        failure = error;
        return;
      }
      await next;
    }
  })();
  return {
    stop: async () => {
      running = false;
      await loop;
      if (failure) throw failure;
      return samples;
    },
  };
}

/** The largest of each part over the samples. */
export function peakOf(samples: readonly PssSample[]): PssSample {
  return {
    host: Math.max(...samples.map((s) => s.host)),
    renderer: Math.max(...samples.map((s) => s.renderer)),
    total: Math.max(...samples.map((s) => s.total)),
  };
}
