import { exponentialDelay } from '../lib/backoff';
import { createLogger } from '../lib/logger';

const log = createLogger('webrtc');

/** The first retry waits about this long; each later one doubles it. */
export const RETRY_BASE_DELAY_MS = 1000;
/** No retry waits longer than this (before jitter). */
export const RETRY_MAX_DELAY_MS = 30_000;
/** Each delay moves by up to this share of itself, either way, so peers do not retry in step. */
export const RETRY_JITTER = 0.25;

export interface RetrySchedulerOptions {
  baseDelayMs?: number;
  maxDelayMs?: number;
  /** Retries allowed per peer before giving up; absent means no limit. */
  maxRetries?: number;
  /** Uniform in [0, 1); replaceable so tests can pin the jitter. */
  random?: () => number;
}

interface RetryEntry {
  /** Retries scheduled since the entry was made. */
  attempt: number;
  timer: ReturnType<typeof setTimeout> | null;
}

/**
 * One retry timer per peer with exponential backoff. An entry lives from the first
 * `scheduleRetry` until `reset` or `cancel`, including after its step has run, so "has an
 * entry" reads as "this peer is being retried".
 */
export class RetryScheduler {
  private readonly entries = new Map<string, RetryEntry>();
  private readonly baseDelayMs: number;
  private readonly maxDelayMs: number;
  private readonly maxRetries: number | undefined;
  private readonly random: () => number;

  constructor(options: RetrySchedulerOptions = {}) {
    this.baseDelayMs = options.baseDelayMs ?? RETRY_BASE_DELAY_MS;
    this.maxDelayMs = options.maxDelayMs ?? RETRY_MAX_DELAY_MS;
    this.maxRetries = options.maxRetries;
    this.random = options.random ?? Math.random;
  }

  /** The wait before retry number `attempt` (from 0), jittered, in whole milliseconds. */
  getDelay(attempt: number): number {
    const delay = exponentialDelay(attempt, this.baseDelayMs, this.maxDelayMs);
    const jitter = delay * RETRY_JITTER * (2 * this.random() - 1);
    return Math.max(0, Math.round(delay + jitter));
  }

  /**
   * Runs `step` for the peer after the next backoff delay, replacing a pending timer. Answers
   * false, and forgets the peer, once the retry limit is reached.
   */
  scheduleRetry(peerId: string, step: () => void | Promise<void>): boolean {
    const entry = this.entries.get(peerId) ?? { attempt: 0, timer: null };
    const peer8 = peerId.slice(0, 8);
    if (this.maxRetries !== undefined && entry.attempt >= this.maxRetries) {
      log.warn(`retry exhausted for ${peer8}... (${this.maxRetries} attempts)`);
      this.cancel(peerId);
      return false;
    }
    if (entry.timer !== null) clearTimeout(entry.timer);
    const delay = this.getDelay(entry.attempt);
    log.info(`scheduling retry #${entry.attempt + 1} for ${peer8}... in ${delay}ms`);
    entry.timer = setTimeout(() => {
      entry.timer = null;
      void (async () => step())().catch((error: unknown) => {
        log.error(`retry callback failed for ${peer8}...:`, error);
      });
    }, delay);
    entry.attempt += 1;
    this.entries.set(peerId, entry);
    return true;
  }

  /** The peer got through: forget its backoff. */
  reset(peerId: string): void {
    this.cancel(peerId);
  }

  /** Stops retrying the peer. */
  cancel(peerId: string): void {
    const entry = this.entries.get(peerId);
    if (!entry) return;
    if (entry.timer !== null) clearTimeout(entry.timer);
    this.entries.delete(peerId);
  }

  cancelAll(): void {
    for (const peerId of [...this.entries.keys()]) this.cancel(peerId);
  }

  /** A timer is set for the peer. */
  hasPending(peerId: string): boolean {
    return (this.entries.get(peerId)?.timer ?? null) !== null;
  }

  /** The peer has an entry, whether or not its timer has fired. */
  isRetrying(peerId: string): boolean {
    return this.entries.has(peerId);
  }

  getAttemptCount(peerId: string): number {
    return this.entries.get(peerId)?.attempt ?? 0;
  }

  getRetryingPeerIds(): Set<string> {
    return new Set(this.entries.keys());
  }
}
