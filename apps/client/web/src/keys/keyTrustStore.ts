// What trust on first use has to show the user: keys that changed, identities that rotated,
// and the application version each connected peer announced.

import {
  ChangeEmitter,
  type ChangeSource,
  type ReadableStore,
  type StoreListener,
} from '../lib/store';

export interface KeyWarning {
  /** The pinned key. */
  readonly oldKey: string;
  /** The validly signed key that differs from it, in use for the session. */
  readonly newKey: string;
}

export interface KeyRotation {
  readonly oldPeerId: string;
  readonly newPeerId: string;
  /** Milliseconds since the epoch. */
  readonly timestamp: number;
}

export interface KeyTrustState {
  /** One per peer; a newer warning replaces an older one. */
  readonly keyWarnings: ReadonlyMap<string, KeyWarning>;
  readonly keyRotations: readonly KeyRotation[];
  /** Gone when the peer's channel closes. */
  readonly peerVersions: ReadonlyMap<string, string>;
}

export class KeyTrustStore implements ReadableStore<KeyTrustState> {
  private state: KeyTrustState = {
    keyWarnings: new Map(),
    keyRotations: [],
    peerVersions: new Map(),
  };
  private readonly emitter = new ChangeEmitter();

  get version(): number {
    return this.emitter.version;
  }

  readonly subscribe = (listener: StoreListener): (() => void) => this.emitter.subscribe(listener);

  readonly getSnapshot = (): KeyTrustState => this.state;

  warn(peerId: string, warning: KeyWarning): void {
    this.update({ keyWarnings: new Map(this.state.keyWarnings).set(peerId, warning) }, 'peer');
  }

  clearWarning(peerId: string): void {
    if (!this.state.keyWarnings.has(peerId)) return;
    const keyWarnings = new Map(this.state.keyWarnings);
    keyWarnings.delete(peerId);
    this.update({ keyWarnings }, 'local');
  }

  /** Adds a rotation notice; the same announcement twice makes one notice. */
  addRotation(rotation: KeyRotation): void {
    const known = this.state.keyRotations.some(
      (r) => r.oldPeerId === rotation.oldPeerId && r.newPeerId === rotation.newPeerId,
    );
    if (!known) this.update({ keyRotations: [...this.state.keyRotations, rotation] }, 'peer');
  }

  /** Drops every notice about `oldPeerId`. */
  dismissRotations(oldPeerId: string): void {
    const keyRotations = this.state.keyRotations.filter((r) => r.oldPeerId !== oldPeerId);
    if (keyRotations.length !== this.state.keyRotations.length) {
      this.update({ keyRotations }, 'local');
    }
  }

  setPeerVersion(peerId: string, version: string): void {
    if (this.state.peerVersions.get(peerId) === version) return;
    this.update({ peerVersions: new Map(this.state.peerVersions).set(peerId, version) }, 'peer');
  }

  forgetPeerVersion(peerId: string): void {
    if (!this.state.peerVersions.has(peerId)) return;
    const peerVersions = new Map(this.state.peerVersions);
    peerVersions.delete(peerId);
    this.update({ peerVersions }, 'local');
  }

  private update(patch: Partial<KeyTrustState>, source: ChangeSource): void {
    this.state = { ...this.state, ...patch };
    this.emitter.emit({ source });
  }
}
