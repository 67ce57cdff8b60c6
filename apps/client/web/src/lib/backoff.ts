/**
 * The shape of every backoff here: `baseMs` doubled `step` times (step 0 waits `baseMs`), never
 * more than `maxMs`. Each user adds its own jitter and keeps its own numbers.
 */
export function exponentialDelay(step: number, baseMs: number, maxMs: number): number {
  return Math.min(maxMs, baseMs * 2 ** step);
}
