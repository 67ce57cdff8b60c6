import { useState } from 'react';
import {
  listAudioDevices,
  storedInputDeviceId,
  storedOutputDeviceId,
  storeInputDeviceId,
  storeOutputDeviceId,
  type AudioDeviceLists,
} from '../../calls/callDevices';
import { TextButton } from '../common/IconButton';
import { SettingsSection } from './SettingsSection';

/** What a device is called in a list: its name, or the kind and the start of its ID. */
export function deviceLabel(device: Pick<MediaDeviceInfo, 'label' | 'deviceId'>, kind: string) {
  return device.label || `${kind} (${device.deviceId.slice(0, 8)})`;
}

function DeviceSelect({
  id,
  kind,
  devices,
  stored,
  onChoose,
}: {
  id: string;
  kind: 'Microphone' | 'Speaker';
  devices: readonly MediaDeviceInfo[];
  stored: string | null;
  onChoose(deviceId: string): void;
}) {
  const [value, setValue] = useState(stored ?? '');
  return (
    <div className="space-y-1">
      <label htmlFor={id} className="block text-xs text-muted-foreground">
        {kind}
      </label>
      <select
        id={id}
        value={value}
        onChange={(event) => {
          onChoose(event.target.value);
          setValue(event.target.value);
        }}
        className="w-full rounded border border-border bg-background px-2 py-1.5 text-sm text-foreground outline-none focus:border-primary focus-visible:ring-1 focus-visible:ring-primary"
      >
        <option value="">System default</option>
        {devices.map((device) => (
          <option key={device.deviceId} value={device.deviceId}>
            {deviceLabel(device, kind)}
          </option>
        ))}
      </select>
    </div>
  );
}

/**
 * The microphone and speaker for the next call. Devices are listed only on request: listing
 * opens the microphone once, which the user should ask for.
 */
export function AudioDevicesSection({
  listDevices = () => listAudioDevices(),
}: {
  listDevices?: () => Promise<AudioDeviceLists>;
}) {
  const [devices, setDevices] = useState<AudioDeviceLists | null>(null);
  const [loading, setLoading] = useState(false);
  const load = async () => {
    setLoading(true);
    try {
      setDevices(await listDevices());
    } finally {
      setLoading(false);
    }
  };
  return (
    <SettingsSection title="Audio Devices">
      {devices === null ? (
        <TextButton onClick={() => void load()} disabled={loading}>
          Load audio devices
        </TextButton>
      ) : (
        <div className="space-y-3">
          <DeviceSelect
            id="settings-microphone"
            kind="Microphone"
            devices={devices.inputs}
            stored={storedInputDeviceId()}
            onChoose={storeInputDeviceId}
          />
          <DeviceSelect
            id="settings-speaker"
            kind="Speaker"
            devices={devices.outputs}
            stored={storedOutputDeviceId()}
            onChoose={storeOutputDeviceId}
          />
        </div>
      )}
    </SettingsSection>
  );
}
