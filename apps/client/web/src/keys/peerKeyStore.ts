import type { KnownKeyRow } from '../lib/bridge';
import { isHexKey } from '../network/fieldChecks';
import {
  ChangeEmitter,
  type ChangeSource,
  type ReadableStore,
  type StoreListener,
} from '../lib/store';

/** The X25519 public keys this side knows, by peer ID, the local one included. */
export interface PeerKeys {
  readonly local: string | null;
  readonly byPeer: ReadonlyMap<string, string>;
}

/**
 * The pinned X25519 keys of peers and the local key. Every change moves the version (the
 * views' "peer keys changed" signal) and replaces the snapshot.
 */
export class PeerKeyStore implements ReadableStore<PeerKeys> {
  private snapshot: PeerKeys = { local: null, byPeer: new Map() };
  private readonly emitter = new ChangeEmitter();

  get version(): number {
    return this.emitter.version;
  }

  readonly subscribe = (listener: StoreListener): (() => void) => this.emitter.subscribe(listener);

  readonly getSnapshot = (): PeerKeys => this.snapshot;

  keyOf(peerId: string): string | undefined {
    return this.snapshot.byPeer.get(peerId);
  }

  /** The local key, entered also under the local peer ID. */
  setLocal(localPeerId: string, key: string): void {
    const byPeer = new Map(this.snapshot.byPeer).set(localPeerId, key);
    this.snapshot = { local: key, byPeer };
    this.emitter.emit({ source: 'local' });
  }

  /** A key accepted for a peer (lower case); messages to it are sealed with this key from now on. */
  accept(peerId: string, key: string, source: ChangeSource): void {
    const byPeer = new Map(this.snapshot.byPeer).set(peerId, key.toLowerCase());
    this.snapshot = { ...this.snapshot, byPeer };
    this.emitter.emit({ source });
  }

  /**
   * Takes the pinned keys the core holds, each unless a key for its peer is already known;
   * a change only when any rows came. A record that holds no key (the placeholder a rotation
   * notice leaves) is skipped: it must never be used to seal.
   */
  addKnown(rows: readonly KnownKeyRow[], source: ChangeSource): void {
    if (rows.length === 0) return;
    const byPeer = new Map(this.snapshot.byPeer);
    for (const row of rows) {
      if (isHexKey(row.x25519Public) && !byPeer.has(row.peerId)) {
        byPeer.set(row.peerId, row.x25519Public.toLowerCase());
      }
    }
    this.snapshot = { ...this.snapshot, byPeer };
    this.emitter.emit({ source });
  }
}
