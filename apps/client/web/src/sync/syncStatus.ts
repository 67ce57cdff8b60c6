// What the sidebar tells of history sync with the identity's other devices.

import { ChangeEmitter, type ReadableStore, type StoreListener } from '../lib/store';

export interface SyncStatusSnapshot {
  /** A catch-up of several pages from another device is under way. */
  readonly catchingUp: boolean;
  /** Messages taken in during the current catch-up. */
  readonly messages: number;
  /** An exchange failed and waits for its retry. */
  readonly paused: boolean;
}

const IDLE: SyncStatusSnapshot = { catchingUp: false, messages: 0, paused: false };

export class SyncStatus implements ReadableStore<SyncStatusSnapshot> {
  private snapshot: SyncStatusSnapshot = IDLE;
  private readonly changes = new ChangeEmitter();

  readonly subscribe = (listener: StoreListener): (() => void) => this.changes.subscribe(listener);
  readonly getSnapshot = (): SyncStatusSnapshot => this.snapshot;

  set(next: SyncStatusSnapshot): void {
    const now = this.snapshot;
    if (
      now.catchingUp === next.catchingUp &&
      now.messages === next.messages &&
      now.paused === next.paused
    ) {
      return;
    }
    this.snapshot = next;
    this.changes.emit({ source: 'sync' });
  }
}
