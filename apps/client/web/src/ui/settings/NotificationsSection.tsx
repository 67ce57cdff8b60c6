import { useState } from 'react';
import {
  getNotificationsEnabled,
  getSoundChoice,
  getSoundsEnabled,
  setNotificationsEnabled,
  setSoundsEnabled,
  SOUND_NAMES,
  type SoundName,
} from '../../notifications/notificationSettings';
import { chooseSound, previewSound } from '../../notifications/sounds';
import { isTouchFirstApple } from '../../lib/touchFirstApple';
import { SettingsCheckbox } from './SettingsCheckbox';
import { SettingsSection } from './SettingsSection';

/** The notification and sound switches, and the message sound with a preview on choosing. */
export function NotificationsSection({
  touchFirstApple = isTouchFirstApple(),
}: {
  touchFirstApple?: boolean;
}) {
  const [notifications, setNotifications] = useState(getNotificationsEnabled);
  const [sounds, setSounds] = useState(getSoundsEnabled);
  const [choice, setChoice] = useState(getSoundChoice);

  const choose = (name: SoundName) => {
    chooseSound(name);
    previewSound(name);
    setChoice(name);
  };

  return (
    <SettingsSection title="Notifications">
      <SettingsCheckbox
        label={touchFirstApple ? 'Notifications' : 'Desktop notifications'}
        checked={notifications}
        onChange={(on) => {
          setNotificationsEnabled(on);
          setNotifications(on);
        }}
      />
      <SettingsCheckbox
        label="Notification sounds"
        checked={sounds}
        onChange={(on) => {
          setSoundsEnabled(on);
          setSounds(on);
        }}
      />
      {sounds && (
        <div role="group" aria-label="Message sound" className="flex flex-wrap gap-2">
          {SOUND_NAMES.map((name) => (
            <button
              key={name}
              type="button"
              aria-pressed={name === choice}
              onClick={() => choose(name)}
              className={`rounded border px-2 py-0.5 text-xs focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-1 focus-visible:outline-primary ${
                name === choice
                  ? 'border-primary bg-primary text-primary-foreground'
                  : 'border-border text-foreground hover:bg-muted'
              }`}
            >
              {name}
            </button>
          ))}
        </div>
      )}
    </SettingsSection>
  );
}
