// How far this replica has taken in the change feed of each other device of the identity:
// one record per device, keyed "{peer ID}:{device ID}" (each device is its own replica with
// its own version counter). A record is written to the core after changes were applied.

import { invoke } from '../lib/bridge';
import { createLogger } from '../lib/logger';
import type { SessionAddress } from '../network/sessionAddress';

const log = createLogger('cr-sync');

export interface FeedProgressRecord {
  /** The device's replica site ID; "" until it has told it. */
  siteId: string;
  /** The version of the device's feed this side is complete through. */
  lastSeenVersion: number;
}

export function progressKey({ peerId, deviceId }: SessionAddress): string {
  return `${peerId}:${deviceId}`;
}

export class FeedProgress {
  private readonly records = new Map<string, FeedProgressRecord>();
  /** Records moved since they were last written. */
  private readonly unsaved = new Set<string>();

  async load(): Promise<void> {
    try {
      const rows = await invoke('db_get_cr_sync_states');
      for (const row of rows) {
        this.records.set(row.peerId, { siteId: row.siteId, lastSeenVersion: row.lastSeenVersion });
      }
      if (rows.length > 0) log.info(`loaded ${rows.length} cr-sync states from disk`);
    } catch (error) {
      log.warn('failed to load cr-sync states:', error);
    }
  }

  sinceVersion(device: SessionAddress): number {
    return this.records.get(progressKey(device))?.lastSeenVersion ?? 0;
  }

  siteIdOf(device: SessionAddress): string {
    return this.records.get(progressKey(device))?.siteId ?? '';
  }

  /**
   * Notes the site ID a device told. Another replica behind the same device (its data was
   * replaced) starts again from version 0: the old counter means nothing for it.
   */
  async noteSite(device: SessionAddress, siteId: string): Promise<void> {
    const key = progressKey(device);
    const record = this.records.get(key);
    if (record && record.siteId.toUpperCase() === siteId.toUpperCase()) return;
    const reset = record !== undefined && record.siteId !== '' && record.lastSeenVersion > 0;
    const next = { siteId, lastSeenVersion: reset ? 0 : (record?.lastSeenVersion ?? 0) };
    this.records.set(key, next);
    if (reset) this.unsaved.delete(key);
    if (reset) {
      log.info(`device ${device.deviceId.slice(0, 8)} has a new replica; syncing from the start`);
      await this.save(key, next);
    }
  }

  /**
   * Moves a device's progress up to `version`; it never goes down. It is written to the core
   * when `persist` says so (at the end of a page), else only kept here: a restart before the
   * next write asks for at most one page again.
   */
  async advance(device: SessionAddress, version: number, persist = true): Promise<void> {
    const key = progressKey(device);
    const record = this.records.get(key) ?? { siteId: '', lastSeenVersion: 0 };
    if (version > record.lastSeenVersion) {
      this.records.set(key, { ...record, lastSeenVersion: version });
      this.unsaved.add(key);
    }
    if (persist && this.unsaved.delete(key)) await this.save(key, this.records.get(key)!);
  }

  /** Writes whatever moved and was not written yet. */
  async flush(): Promise<void> {
    const keys = [...this.unsaved];
    this.unsaved.clear();
    for (const key of keys) await this.save(key, this.records.get(key)!);
  }

  /** Every record's version, by key, for the debug snapshot. */
  versions(): Record<string, number> {
    return Object.fromEntries([...this.records].map(([key, r]) => [key, r.lastSeenVersion]));
  }

  private async save(key: string, record: FeedProgressRecord): Promise<void> {
    try {
      await invoke('db_save_cr_sync_state', { peerId: key, ...record });
    } catch (error) {
      // The record in memory keeps the new value for the rest of the run.
      log.warn('failed to persist cr sync state:', error);
    }
  }
}
