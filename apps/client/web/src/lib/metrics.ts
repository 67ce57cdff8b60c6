import { readLocal, writeLocal } from './localStore';
import { METRICS_KEY } from './storageKeys';

/** The counters the web layer keeps. */
export type MetricName =
  | 'messages.sent'
  | 'messages.received'
  | 'messages.duplicate'
  | 'messages.persist_failed'
  | 'webrtc.rejected'
  | 'webrtc.rate_limited'
  | 'sync.rejected_changes'
  | 'crypto.key_exchanges'
  | 'crypto.key_exchange_rejected'
  | 'crypto.key_warnings'
  | 'crypto.key_rotations';

/** How often the counters are written to local storage while the window is open. */
export const METRICS_SAVE_INTERVAL_MS = 300_000;

export type MetricsListener = (name: MetricName, count: number) => void;

/**
 * Reads the stored counters: every [name, count] pair whose name is a string and whose count is
 * a number. A missing or unreadable entry gives an empty map.
 */
export function loadStoredMetrics(): Map<string, number> {
  const counts = new Map<string, number>();
  const text = readLocal(METRICS_KEY);
  if (text === null) return counts;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return counts;
  }
  if (!Array.isArray(stored)) return counts;
  for (const pair of stored) {
    if (!Array.isArray(pair)) continue;
    const [name, count] = pair as unknown[];
    if (typeof name === 'string' && typeof count === 'number') counts.set(name, count);
  }
  return counts;
}

/**
 * Named counters kept across restarts. Names read from storage that this build does not count
 * any more are kept and written back unchanged.
 */
export class Metrics {
  private readonly counts: Map<string, number>;
  private readonly listeners = new Set<MetricsListener>();
  private changes = 0;
  private stopPersistence: (() => void) | null = null;

  constructor(initial: Map<string, number> = loadStoredMetrics()) {
    this.counts = new Map(initial);
  }

  /** Moves every time a counter changes; views re-read when it moves. */
  get version(): number {
    return this.changes;
  }

  get(name: MetricName): number {
    return this.counts.get(name) ?? 0;
  }

  snapshot(): ReadonlyMap<string, number> {
    return new Map(this.counts);
  }

  increment(name: MetricName, amount = 1): void {
    const count = (this.counts.get(name) ?? 0) + amount;
    this.counts.set(name, count);
    this.changes += 1;
    for (const listener of [...this.listeners]) listener(name, count);
  }

  subscribe(listener: MetricsListener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** Writes the whole map; a storage failure leaves the counters in memory as they are. */
  save(): void {
    writeLocal(METRICS_KEY, JSON.stringify([...this.counts]));
  }

  /**
   * Saves every METRICS_SAVE_INTERVAL_MS and when the page is about to unload, until the
   * returned function is called. Calling it again while running changes nothing.
   */
  startPersistence(target: Window = window): () => void {
    if (this.stopPersistence) return this.stopPersistence;
    const save = () => this.save();
    const stopClock = startClock(METRICS_SAVE_INTERVAL_MS, save);
    // "pagehide" also covers pages that go into the back-forward cache, where
    // "beforeunload" may not fire; saving twice is harmless.
    target.addEventListener('pagehide', save);
    target.addEventListener('beforeunload', save);
    const stop = () => {
      stopClock();
      target.removeEventListener('pagehide', save);
      target.removeEventListener('beforeunload', save);
      if (this.stopPersistence === stop) this.stopPersistence = null;
    };
    this.stopPersistence = stop;
    return stop;
  }
}

/**
 * Calls onTick every intervalMs from a worker's clock, or from this page's own timer where no
 * worker can run. Answers a function that stops it.
 */
export function startClock(intervalMs: number, onTick: () => void): () => void {
  let stopped = false;
  let stopCurrent = () => {};
  const fallBack = () => {
    const timer = setInterval(onTick, intervalMs);
    stopCurrent = () => clearInterval(timer);
  };
  try {
    if (typeof Worker !== 'function') throw new Error('no workers here');
    const worker = new Worker(new URL('./metricsClock.worker.ts', import.meta.url), {
      type: 'module',
    });
    worker.onmessage = () => onTick();
    // A worker that fails to load reports it only afterwards, as an error event.
    worker.onerror = () => {
      worker.terminate();
      if (!stopped) fallBack();
    };
    worker.postMessage(intervalMs);
    stopCurrent = () => worker.terminate();
  } catch {
    fallBack();
  }
  return () => {
    stopped = true;
    stopCurrent();
  };
}

/** The counters of this window, loaded when this module is first imported. */
export const metrics = new Metrics();

export function incrementMetric(name: MetricName, amount = 1): void {
  metrics.increment(name, amount);
}

/** Starts the periodic and unload-time saving of `metrics`; called once at start-up. */
export function startMetricsPersistence(): () => void {
  return metrics.startPersistence();
}
