// Presence: this side's own status from the user's activity, and the statuses peers announce.

import { createLogger } from '../lib/logger';
import { ChangeEmitter, type ReadableStore, type StoreListener } from '../lib/store';

const log = createLogger('webrtc');

export type LocalStatus = 'online' | 'away';
export type PeerPresence = LocalStatus | 'offline';

export const IDLE_CHECK_MS = 30_000;
export const AWAY_AFTER_MS = 300_000;
export const MAX_REMOTE_PRESENCE = 500;

const ACTIVITY_EVENTS = ['mousemove', 'mousedown', 'keydown', 'touchstart', 'scroll', 'focus'];

/**
 * The local status: "online" until the user has been idle for five minutes (checked every
 * 30 s), "online" again on the next activity. `onChange` hears each change.
 */
export class LocalPresence {
  private status: LocalStatus = 'online';
  private lastActivity: number;
  private timer: ReturnType<typeof setInterval> | null = null;
  private readonly onActivity = () => this.activity();

  constructor(
    private readonly onChange: (status: LocalStatus) => void,
    private readonly now: () => number = Date.now,
  ) {
    this.lastActivity = now();
  }

  get current(): LocalStatus {
    return this.status;
  }

  start(): void {
    if (this.timer !== null) return;
    for (const type of ACTIVITY_EVENTS) {
      window.addEventListener(type, this.onActivity, { passive: true });
    }
    this.timer = setInterval(() => this.check(), IDLE_CHECK_MS);
  }

  stop(): void {
    if (this.timer === null) return;
    for (const type of ACTIVITY_EVENTS) window.removeEventListener(type, this.onActivity);
    clearInterval(this.timer);
    this.timer = null;
  }

  private activity(): void {
    this.lastActivity = this.now();
    if (this.status === 'away') this.set('online');
  }

  private check(): void {
    if (this.status === 'online' && this.now() - this.lastActivity >= AWAY_AFTER_MS) {
      log.info('presence: local status → away');
      this.set('away');
    }
  }

  private set(status: LocalStatus): void {
    this.status = status;
    this.onChange(status);
  }
}

export interface RemotePresenceSnapshot {
  readonly byPeer: ReadonlyMap<string, LocalStatus>;
  readonly bots: ReadonlySet<string>;
}

/** Of two statuses, the more present one. */
const RANK: Record<LocalStatus, number> = { away: 0, online: 1 };

/**
 * What peers announced: their status (at most 500 peers, oldest dropped) and whether each is a
 * bot. A peer online on several devices has the most present of their statuses.
 */
export class RemotePresence implements ReadableStore<RemotePresenceSnapshot> {
  private snapshot: RemotePresenceSnapshot = { byPeer: new Map(), bots: new Set() };
  /** Each peer's status per device, behind `snapshot.byPeer`. */
  private readonly byDevice = new Map<string, Map<string, LocalStatus>>();
  private readonly emitter = new ChangeEmitter();

  readonly subscribe = (listener: StoreListener): (() => void) => this.emitter.subscribe(listener);

  readonly getSnapshot = (): RemotePresenceSnapshot => this.snapshot;

  record(peerId: string, status: LocalStatus, isBot: unknown, deviceId = ''): void {
    let { byPeer, bots } = this.snapshot;
    let changed = false;
    if (isBot !== undefined && (isBot === true) !== bots.has(peerId)) {
      const next = new Set(bots);
      if (isBot === true) next.add(peerId);
      else next.delete(peerId);
      bots = next;
      changed = true;
    }
    let devices = this.byDevice.get(peerId);
    if (!devices) {
      devices = new Map();
      this.byDevice.set(peerId, devices);
    }
    devices.set(deviceId, status);
    const best = mostPresent(devices);
    if (byPeer.get(peerId) !== best) {
      const next = new Map(byPeer);
      next.delete(peerId);
      next.set(peerId, best);
      while (next.size > MAX_REMOTE_PRESENCE) {
        const oldest = next.keys().next().value as string;
        next.delete(oldest);
        this.byDevice.delete(oldest);
      }
      byPeer = next;
      changed = true;
    }
    if (!changed) return;
    this.snapshot = { byPeer, bots };
    this.emitter.emit({ source: 'peer' });
  }

  statusOf(peerId: string): LocalStatus | undefined {
    return this.snapshot.byPeer.get(peerId);
  }

  isBot(peerId: string): boolean {
    return this.snapshot.bots.has(peerId);
  }

  /**
   * One device's channel closed (`deviceId` given), or all of the peer's: what they announced
   * is no longer known, and the peer keeps the best of its other devices' statuses.
   */
  forget(peerId: string, deviceId?: string): void {
    const devices = this.byDevice.get(peerId);
    if (devices && deviceId !== undefined) devices.delete(deviceId);
    const remaining = deviceId !== undefined && devices !== undefined && devices.size > 0;
    if (!remaining) this.byDevice.delete(peerId);
    const best = remaining ? mostPresent(devices) : undefined;
    if (this.snapshot.byPeer.get(peerId) === best) return;
    const byPeer = new Map(this.snapshot.byPeer);
    if (best === undefined) byPeer.delete(peerId);
    else byPeer.set(peerId, best);
    this.snapshot = { ...this.snapshot, byPeer };
    this.emitter.emit({ source: 'peer' });
  }
}

function mostPresent(devices: ReadonlyMap<string, LocalStatus>): LocalStatus {
  let best: LocalStatus = 'away';
  for (const status of devices.values()) if (RANK[status] > RANK[best]) best = status;
  return best;
}
