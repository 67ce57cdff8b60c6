import { useState } from 'react';
import { TextField, FormError } from '../identity/formParts';
import { errorText } from '../identity/errorText';
import { TextButton } from '../common/IconButton';
import { SettingsSection } from './SettingsSection';
import { EMPTY_ROTATION_FIELDS, rotationFormError, type RotationFields } from './rotationRules';

/** Replaces the identity by a new keypair; peers with an open session are told. */
export function RotateIdentitySection({
  onRotate,
}: {
  onRotate(fields: Omit<RotationFields, 'confirmPassword'>): Promise<void>;
}) {
  const [open, setOpen] = useState(false);
  // Kept while closed, for the next opening.
  const [fields, setFields] = useState<RotationFields>(EMPTY_ROTATION_FIELDS);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const set = (field: keyof RotationFields) => (value: string) =>
    setFields((current) => ({ ...current, [field]: value }));

  const submit = async () => {
    const failed = rotationFormError(fields);
    if (failed) {
      setError(failed);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await onRotate({
        currentPassword: fields.currentPassword,
        newUsername: fields.newUsername.trim(),
        newPassword: fields.newPassword,
      });
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };

  return (
    <SettingsSection title="Rotate Identity">
      {!open ? (
        <>
          <p className="text-xs text-muted-foreground">
            Generate a new keypair for a compromised device. Connected peers will be notified of the
            rotation.
          </p>
          <TextButton onClick={() => setOpen(true)}>Rotate keypair</TextButton>
        </>
      ) : (
        <form
          className="space-y-3"
          onSubmit={(event) => {
            event.preventDefault();
            void submit();
          }}
        >
          <TextField
            id="rotate-current-password"
            label="Current password"
            type="password"
            autoComplete="current-password"
            autoFocus
            value={fields.currentPassword}
            onChange={set('currentPassword')}
          />
          <TextField
            id="rotate-new-username"
            label="New username"
            autoComplete="off"
            value={fields.newUsername}
            onChange={set('newUsername')}
          />
          <TextField
            id="rotate-new-password"
            label="New password (min 8 characters)"
            type="password"
            autoComplete="new-password"
            value={fields.newPassword}
            onChange={set('newPassword')}
          />
          <TextField
            id="rotate-confirm-password"
            label="Confirm new password"
            type="password"
            autoComplete="new-password"
            value={fields.confirmPassword}
            onChange={set('confirmPassword')}
          />
          <FormError text={error} />
          <div className="flex gap-2">
            <TextButton type="submit" tone="primary" disabled={busy}>
              {busy ? 'Rotating...' : 'Confirm rotation'}
            </TextButton>
            <TextButton onClick={() => setOpen(false)} disabled={busy}>
              Cancel
            </TextButton>
          </div>
        </form>
      )}
    </SettingsSection>
  );
}
