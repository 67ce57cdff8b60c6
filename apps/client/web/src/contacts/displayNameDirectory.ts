// The names peers go by in the views: the last non-empty name each peer told (in a chat, a
// contact request or a contact response), kept with the peer's pinned key so it survives a
// restart.

import { invoke, type KnownKeyRow } from '../lib/bridge';
import { createLogger } from '../lib/logger';
import { ChangeEmitter, type ReadableStore, type StoreListener } from '../lib/store';

const log = createLogger('db');

/** Longer texts are not taken as a name: the views would have to cut them anyway. */
export const MAX_DISPLAY_NAME = 50;

/** A name a peer may go by: 1 to 50 characters. */
export function isDisplayName(value: unknown): value is string {
  return typeof value === 'string' && value.length >= 1 && value.length <= MAX_DISPLAY_NAME;
}

/** Where a peer's name comes from when it never told one: the newest cached message's sender name. */
export type NameFallback = (peerId: string) => string | undefined;

export class DisplayNameDirectory implements ReadableStore<ReadonlyMap<string, string>> {
  private names: ReadonlyMap<string, string> = new Map();
  private readonly emitter = new ChangeEmitter();
  private fallback: NameFallback = () => undefined;
  /** Names known to stand beside a pinned key: written again only when they change. */
  private readonly stored = new Map<string, string>();
  private hasPinnedKey: (peerId: string) => boolean = () => false;

  get version(): number {
    return this.emitter.version;
  }

  readonly subscribe = (listener: StoreListener): (() => void) => this.emitter.subscribe(listener);

  readonly getSnapshot = (): ReadonlyMap<string, string> => this.names;

  /** The conversation store supplies the names of peers that only ever sent messages. */
  setFallback(fallback: NameFallback): void {
    this.fallback = fallback;
  }

  /**
   * Tells whether a peer's key is pinned, so that a name written beside it is known stored.
   * Without it every name told is written again (the key row may come later).
   */
  setPinnedKeyCheck(hasPinnedKey: (peerId: string) => boolean): void {
    this.hasPinnedKey = hasPinnedKey;
  }

  /**
   * Keeps a name a peer told and writes it beside its pinned key; other texts are ignored. A
   * name already stored there is not written again: every chat tells the name, and each write
   * would hold the database ahead of the message itself.
   */
  record(peerId: string, name: string): void {
    if (!isDisplayName(name)) return;
    if (this.names.get(peerId) !== name) {
      this.names = new Map(this.names).set(peerId, name);
      this.emitter.emit({ source: 'peer' });
    }
    if (this.stored.get(peerId) === name) return;
    const pinned = this.hasPinnedKey(peerId);
    invoke('db_update_known_key_display_name', { peerId, displayName: name }).then(
      () => {
        if (pinned) this.stored.set(peerId, name);
      },
      (error: unknown) => log.warn('failed to persist display name:', error),
    );
  }

  /** Takes the names kept with the pinned keys. */
  prime(rows: readonly KnownKeyRow[]): void {
    const names = new Map(this.names);
    for (const row of rows) {
      if (!isDisplayName(row.displayName)) continue;
      names.set(row.peerId, row.displayName);
      this.stored.set(row.peerId, row.displayName);
    }
    if (names.size === this.names.size && [...names].every(([p, n]) => this.names.get(p) === n))
      return;
    this.names = names;
    this.emitter.emit({ source: 'local' });
  }

  nameOf(peerId: string): string | undefined {
    const name = this.names.get(peerId) ?? this.fallback(peerId);
    return isDisplayName(name) ? name : undefined;
  }

  /** The name, or "Unknown (" and the last six characters of the peer ID and ")". */
  labelOf(peerId: string): string {
    return this.nameOf(peerId) ?? `Unknown (${peerId.slice(-6)})`;
  }
}
