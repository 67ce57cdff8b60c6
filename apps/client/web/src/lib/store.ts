// The one pattern of the web layer's stores: a plain class holding its state, replaced whole
// on each change, with `getSnapshot` for the views (through `useSyncExternalStore`) and
// `subscribe` for everyone. Each change names its source, so a listener can tell this user's
// action from a peer's news and from what replication brought.

export type ChangeSource = 'local' | 'peer' | 'sync';

export interface StoreChange {
  readonly source: ChangeSource;
}

export type StoreListener<C extends StoreChange = StoreChange> = (change: C) => void;

/** What a view needs of a store. */
export interface ReadableStore<S, C extends StoreChange = StoreChange> {
  subscribe(listener: StoreListener<C>): () => void;
  /** The same value until the next change. */
  getSnapshot(): S;
}

/**
 * The listeners of one store and its change counter. The counter moves before the listeners
 * are called, so a listener that reads the store sees the new state.
 */
export class ChangeEmitter<C extends StoreChange = StoreChange> {
  private readonly listeners = new Set<StoreListener<C>>();
  private changes = 0;

  get version(): number {
    return this.changes;
  }

  subscribe(listener: StoreListener<C>): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  emit(change: C): void {
    this.changes += 1;
    for (const listener of [...this.listeners]) listener(change);
  }
}
