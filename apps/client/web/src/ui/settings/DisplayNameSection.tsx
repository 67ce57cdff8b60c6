import { useEffect, useRef, useState } from 'react';
import { errorText } from '../identity/errorText';
import { FormError } from '../identity/formParts';
import { TextButton } from '../common/IconButton';
import { SettingsSection } from './SettingsSection';
import { displayNameError, MAX_DISPLAY_NAME_LENGTH } from './displayNameRules';

/** "Saved" shows for this long after a change went through. */
export const SAVED_FOR_MS = 2000;

/**
 * The display-name field. Its error line is the screen's: the Danger Zone reports there too,
 * so the owner passes it in.
 */
export function DisplayNameSection({
  currentName,
  error,
  onError,
  onSave,
}: {
  currentName: string;
  error: string | null;
  onError(text: string | null): void;
  /** Saves the trimmed name; rejects with the core's text. */
  onSave(displayName: string): Promise<void>;
}) {
  const [name, setName] = useState(currentName);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const save = async () => {
    const refused = displayNameError(name);
    if (refused) {
      onError(refused);
      return;
    }
    onError(null);
    setSaving(true);
    try {
      await onSave(name.trim());
      setSaved(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setSaved(false), SAVED_FOR_MS);
    } catch (failure) {
      onError(errorText(failure));
    } finally {
      setSaving(false);
    }
  };

  return (
    <SettingsSection title="Display Name">
      <form
        className="space-y-2"
        onSubmit={(event) => {
          event.preventDefault();
          void save();
        }}
      >
        <div className="flex items-center gap-2">
          <input
            aria-label="Display name"
            placeholder="Display name"
            maxLength={MAX_DISPLAY_NAME_LENGTH}
            value={name}
            onChange={(event) => setName(event.target.value)}
            className="min-w-0 flex-1 rounded border border-border bg-background px-3 py-1.5 text-sm text-foreground outline-none placeholder:text-muted-foreground focus:border-primary focus-visible:ring-1 focus-visible:ring-primary"
          />
          <TextButton type="submit" tone="primary" disabled={saving} className="px-3 py-1.5">
            {saving ? '...' : 'Save'}
          </TextButton>
          {saved && (
            <span role="status" className="text-xs text-success">
              Saved
            </span>
          )}
        </div>
        <FormError text={error} />
      </form>
    </SettingsSection>
  );
}
