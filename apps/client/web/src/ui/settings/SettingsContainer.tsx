import { useNetworkState } from '../hooks/useNetworkState';
import { useAppSession } from '../session/AppSessionContext';
import { SettingsScreen } from './SettingsScreen';

export function SettingsContainer({
  sidebarOpen,
  onOpenSidebar,
  onClose,
}: {
  sidebarOpen: boolean;
  onOpenSidebar(): void;
  onClose(): void;
}) {
  const session = useAppSession();
  const { actions } = session;
  const identity = useNetworkState(session.network).identity;
  return (
    <SettingsScreen
      identity={
        identity
          ? {
              peerId: identity.public_key,
              fingerprint: identity.fingerprint,
              displayName: identity.display_name,
            }
          : null
      }
      sidebarOpen={sidebarOpen}
      onOpenSidebar={onOpenSidebar}
      onClose={onClose}
      onSaveDisplayName={(displayName) => actions.updateDisplayName(displayName)}
      onRotate={async ({ currentPassword, newUsername, newPassword }) => {
        await actions.rotateIdentity(currentPassword, newUsername, newPassword);
      }}
      onClearMessages={async () => session.messages.clearAllMessages()}
      onClearKnownKeys={() => actions.clearKnownKeys()}
      onReset={() => actions.resetIdentity()}
      onShareLocationChange={(on) => session.network.setLocationSharing(on)}
    />
  );
}
