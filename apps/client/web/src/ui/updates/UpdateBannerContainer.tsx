import { UpdateBanner } from './UpdateBanner';
import { useUpdates, useUpdateState } from './UpdatesContext';

/** The banner over the page's update state; nothing without an updater. */
export function UpdateBannerContainer() {
  const updates = useUpdates();
  const state = useUpdateState();
  if (!updates || !state) return null;
  return (
    <UpdateBanner
      state={state}
      onUpdate={() => void updates.install()}
      onDismiss={() => updates.dismiss()}
    />
  );
}
