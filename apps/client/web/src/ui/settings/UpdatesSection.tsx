import type { UpdateSnapshot } from '../../settings/updateStore';
import { TextButton } from '../common/IconButton';
import { DownloadBar } from '../updates/DownloadBar';
import { downloadingText } from '../updates/updateTexts';
import { SettingsSection } from './SettingsSection';

export type UpdatesSectionState =
  'checking' | 'idle' | 'up-to-date' | 'failed' | 'available' | 'downloading';

/** What the section shows: a running installation first, then a running check, then a release. */
export function updatesSectionState(state: UpdateSnapshot): UpdatesSectionState {
  if (state.installing) return 'downloading';
  if (state.manual.state === 'checking') return 'checking';
  if (state.version !== null) return 'available';
  if (state.manual.state === 'failed') return 'failed';
  if (state.manual.state === 'up-to-date') return 'up-to-date';
  return 'idle';
}

/** The manual check and the installation of a known release. */
export function UpdatesSection({
  state,
  onCheck,
  onInstall,
}: {
  state: UpdateSnapshot;
  onCheck(): void;
  onInstall(): void;
}) {
  const shown = updatesSectionState(state);
  return (
    <SettingsSection title="Updates">
      <div aria-live="polite" className="flex flex-wrap items-center gap-3 text-sm">
        {shown === 'checking' && <p className="text-muted-foreground">Checking...</p>}
        {shown === 'idle' && <TextButton onClick={onCheck}>Check for updates</TextButton>}
        {shown === 'up-to-date' && (
          <>
            <p>You&apos;re on the latest version</p>
            <TextButton onClick={onCheck}>Check again</TextButton>
          </>
        )}
        {shown === 'failed' && state.manual.state === 'failed' && (
          <>
            <p className="min-w-0 break-words text-danger">{state.manual.error}</p>
            <TextButton onClick={onCheck}>Retry</TextButton>
          </>
        )}
        {shown === 'available' && (
          <>
            <p>
              Update available: <strong>{state.version}</strong>
            </p>
            <TextButton tone="primary" onClick={onInstall}>
              Download and install
            </TextButton>
          </>
        )}
        {shown === 'downloading' && (
          <div className="w-full space-y-2">
            <p>{downloadingText(state.progress)}</p>
            <DownloadBar figure={state.progress} />
          </div>
        )}
      </div>
    </SettingsSection>
  );
}
