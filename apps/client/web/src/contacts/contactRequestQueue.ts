// The contact requests this side has sent and not yet had answered. A request through the
// discovery server may be lost (the peer offline, the socket closed), so each is sent again
// every 5 s until the peer answers or the network side goes away. Memory only: after a restart
// the channel-open greeting carries the request instead.

import { createLogger } from '../lib/logger';
import {
  ChangeEmitter,
  type ReadableStore,
  type StoreChange,
  type StoreListener,
} from '../lib/store';

const log = createLogger('cr-sync');

export const CONTACT_REQUEST_RETRY_MS = 5000;

export interface QueuedContactRequest {
  readonly targetPeerId: string;
  /** The local display name to send. */
  readonly displayName: string;
  readonly startedAt: number;
  readonly attempts: number;
  /** 0 until the first resend. */
  readonly lastAttempt: number;
}

export type ContactRequestResend = (peerId: string, displayName: string) => void;

export class ContactRequestQueue implements ReadableStore<
  ReadonlyMap<string, QueuedContactRequest>
> {
  private entries: ReadonlyMap<string, QueuedContactRequest> = new Map();
  private readonly emitter = new ChangeEmitter();
  private timer: ReturnType<typeof setInterval> | null = null;
  private resend: ContactRequestResend | null = null;

  constructor(private readonly now: () => number = Date.now) {}

  get version(): number {
    return this.emitter.version;
  }

  readonly subscribe = (listener: StoreListener): (() => void) => this.emitter.subscribe(listener);

  readonly getSnapshot = (): ReadonlyMap<string, QueuedContactRequest> => this.entries;

  has(peerId: string): boolean {
    return this.entries.has(peerId);
  }

  setResend(resend: ContactRequestResend): void {
    this.resend = resend;
  }

  add(peerId: string, displayName: string): void {
    const entry = {
      targetPeerId: peerId,
      displayName,
      startedAt: this.now(),
      attempts: 0,
      lastAttempt: 0,
    };
    this.replace(new Map(this.entries).set(peerId, entry));
    log.info(`added contact request to retry queue: ${peerId.slice(0, 8)}...`);
    if (this.timer === null) {
      log.info('starting contact request retry loop');
      this.timer = setInterval(() => this.pass(), CONTACT_REQUEST_RETRY_MS);
    }
  }

  remove(peerId: string): void {
    if (!this.entries.has(peerId)) return;
    const entries = new Map(this.entries);
    entries.delete(peerId);
    this.replace(entries);
    log.info(`removed contact request from retry queue: ${peerId.slice(0, 8)}...`);
    if (entries.size === 0 && this.stopTimer()) log.info('stopped contact request retry loop');
  }

  cleanup(): void {
    this.stopTimer();
    this.replace(new Map());
    log.info('contact request manager cleaned up');
  }

  private pass(): void {
    const now = this.now();
    for (const entry of [...this.entries.values()]) {
      if (now - entry.lastAttempt < CONTACT_REQUEST_RETRY_MS) continue;
      // The entry may have gone while an earlier resend ran.
      if (this.entries.get(entry.targetPeerId) !== entry) continue;
      const next = { ...entry, attempts: entry.attempts + 1, lastAttempt: now };
      this.entries = new Map(this.entries).set(entry.targetPeerId, next);
      try {
        this.resend?.(entry.targetPeerId, entry.displayName);
      } catch (error) {
        log.error('Contact request retry callback failed:', error);
      }
      this.emitter.emit({ source: 'local' });
    }
    if (this.entries.size === 0 && this.stopTimer()) log.info('stopped empty retry loop');
  }

  private stopTimer(): boolean {
    if (this.timer === null) return false;
    clearInterval(this.timer);
    this.timer = null;
    return true;
  }

  private replace(entries: ReadonlyMap<string, QueuedContactRequest>): void {
    this.entries = entries;
    this.emitter.emit({ source: 'local' } satisfies StoreChange);
  }
}
