import { useUpdates, useUpdateState } from '../updates/UpdatesContext';
import { UpdatesSection } from './UpdatesSection';

/** The Updates section over the page's update state; nothing without an updater. */
export function UpdatesSectionContainer() {
  const updates = useUpdates();
  const state = useUpdateState();
  if (!updates || !state) return null;
  return (
    <UpdatesSection
      state={state}
      onCheck={() => void updates.checkNow()}
      onInstall={() => void updates.install()}
    />
  );
}
