import { createContext, useCallback, useContext, useEffect, useSyncExternalStore } from 'react';
import type { Updates } from '../../settings/updates';
import type { UpdateSnapshot } from '../../settings/updateStore';

/** The page's one update state; absent where no updater runs (most view tests). */
export const UpdatesContext = createContext<Updates | null>(null);

export function useUpdates(): Updates | null {
  return useContext(UpdatesContext);
}

const noChanges = () => () => {};
const nothing = () => null;

/** The update state, re-read on each change; null without an updater. */
export function useUpdateState(): UpdateSnapshot | null {
  const updates = useUpdates();
  const subscribe = useCallback(
    (onChange: () => void) => (updates ? updates.store.subscribe(() => onChange()) : noChanges()),
    [updates],
  );
  return useSyncExternalStore(subscribe, updates ? updates.store.getSnapshot : nothing);
}

/** Runs the periodic update check while the calling view (the frame) is mounted. */
export function useUpdateChecks(): void {
  const updates = useUpdates();
  useEffect(() => updates?.startChecks(), [updates]);
}
