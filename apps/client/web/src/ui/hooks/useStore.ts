import { useCallback, useSyncExternalStore } from 'react';
import type { ReadableStore, StoreChange } from '../../lib/store';

/** The store's snapshot, re-read by React whenever the store changes. */
export function useStore<S, C extends StoreChange>(store: ReadableStore<S, C>): S {
  const subscribe = useCallback(
    (onChange: () => void) => store.subscribe(() => onChange()),
    [store],
  );
  const getSnapshot = useCallback(() => store.getSnapshot(), [store]);
  return useSyncExternalStore(subscribe, getSnapshot);
}
