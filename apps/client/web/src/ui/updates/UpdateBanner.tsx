import { X } from 'lucide-react';
import type { UpdateSnapshot } from '../../settings/updateStore';
import { IconButton, TextButton } from '../common/IconButton';
import { DownloadBar } from './DownloadBar';
import { availableText, downloadingText } from './updateTexts';

/**
 * The offer of a newer release, drawn over the frame: along the bottom on a narrow screen, in
 * the top-right corner (below the headers' buttons) otherwise. Nothing while no release is
 * known or its offer was dismissed; while installing, the progress without buttons.
 */
export function UpdateBanner({
  state,
  onUpdate,
  onDismiss,
}: {
  state: Pick<UpdateSnapshot, 'version' | 'dismissed' | 'installing' | 'progress'>;
  onUpdate(): void;
  onDismiss(): void;
}) {
  if (state.version === null || state.dismissed) return null;
  return (
    <div
      role="status"
      className="fixed inset-x-0 bottom-0 z-40 border-t border-primary/40 bg-card px-4 py-2 font-mono text-xs text-foreground shadow-lg sm:inset-x-auto sm:bottom-auto sm:right-4 sm:top-14 sm:w-72 sm:rounded-lg sm:border"
    >
      {state.installing ? (
        <div className="space-y-1">
          <p className="font-semibold">Installing...</p>
          {state.progress && (
            <>
              <p className="text-muted-foreground">{downloadingText(state.progress)}</p>
              <DownloadBar figure={state.progress} />
            </>
          )}
        </div>
      ) : (
        <div className="flex items-center gap-2">
          <p className="min-w-0 flex-1 break-words font-semibold">{availableText(state.version)}</p>
          <TextButton tone="primary" onClick={onUpdate}>
            Update
          </TextButton>
          <IconButton label="Dismiss update notification" onClick={onDismiss}>
            <X aria-hidden="true" className="h-4 w-4" />
          </IconButton>
        </div>
      )}
    </div>
  );
}
