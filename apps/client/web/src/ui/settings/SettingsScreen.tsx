import { X } from 'lucide-react';
import { useState } from 'react';
import type { AudioDeviceLists } from '../../calls/callDevices';
import { IconButton } from '../common/IconButton';
import { isTouchFirstApple } from '../../lib/touchFirstApple';
import { FormError } from '../identity/formParts';
import { OpenSidebarButton } from '../frame/OpenSidebarButton';
import { AudioDevicesSection } from './AudioDevicesSection';
import { DangerZone, type DangerZoneActions } from './DangerZone';
import { DiscoveryNodesSection } from './DiscoveryNodesSection';
import { DisplayNameSection } from './DisplayNameSection';
import { IdentitySection } from './IdentitySection';
import { NotificationsSection } from './NotificationsSection';
import { RotateIdentitySection } from './RotateIdentitySection';
import type { RotationFields } from './rotationRules';
import { ThemeSection } from './ThemeSection';
import { UpdatesSectionContainer } from './UpdatesSectionContainer';

export interface SettingsScreenProps extends DangerZoneActions {
  identity: { peerId: string; fingerprint: string; displayName: string } | null;
  sidebarOpen: boolean;
  onOpenSidebar(): void;
  onClose(): void;
  /** Saves the trimmed display name; rejects with the core's text. */
  onSaveDisplayName(displayName: string): Promise<void>;
  /** Rotates; rejects with the core's text. On success the page reloads. */
  onRotate(fields: Omit<RotationFields, 'confirmPassword'>): Promise<void>;
  /** Lists the audio devices; the system's by default. */
  listAudioDevices?: () => Promise<AudioDeviceLists>;
  /** Records the location consent and acts on it; by default only records it. */
  onShareLocationChange?: (on: boolean) => void;
  /** Taken as a touch-first Apple device (tests); otherwise asked of the browser. */
  touchFirstApple?: boolean;
}

/**
 * The settings, read when the screen opens and written as each control changes; only the
 * display name waits for "Save".
 */
export function SettingsScreen(props: SettingsScreenProps) {
  // One error line for the display name and the Danger Zone's clears.
  const [error, setError] = useState<string | null>(null);
  const touchFirstApple = props.touchFirstApple ?? isTouchFirstApple();
  return (
    <div className="flex h-full flex-col">
      <header className="flex items-center gap-2 border-b border-border px-4 py-2">
        {!props.sidebarOpen && <OpenSidebarButton onOpen={props.onOpenSidebar} />}
        <h1 className="flex-1 text-sm font-semibold">settings</h1>
        <IconButton label="Close settings" onClick={props.onClose}>
          <X aria-hidden="true" className="h-4 w-4" />
        </IconButton>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto max-w-xl space-y-4 p-4">
          {!props.identity && <FormError text={error} />}
          {props.identity && (
            <>
              <DisplayNameSection
                currentName={props.identity.displayName}
                error={error}
                onError={setError}
                onSave={props.onSaveDisplayName}
              />
              <IdentitySection
                peerId={props.identity.peerId}
                fingerprint={props.identity.fingerprint}
              />
            </>
          )}
          <RotateIdentitySection onRotate={props.onRotate} />
          <DiscoveryNodesSection onShareLocationChange={props.onShareLocationChange} />
          <NotificationsSection touchFirstApple={touchFirstApple} />
          <ThemeSection />
          <AudioDevicesSection listDevices={props.listAudioDevices} />
          {/* Touch-first Apple devices update through their store, not through us. */}
          {!touchFirstApple && <UpdatesSectionContainer />}
          <DangerZone
            onClearMessages={props.onClearMessages}
            onClearKnownKeys={props.onClearKnownKeys}
            onReset={props.onReset}
            onError={setError}
          />
        </div>
      </div>
    </div>
  );
}
