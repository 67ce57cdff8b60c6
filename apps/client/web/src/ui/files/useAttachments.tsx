import { FolderUp, Paperclip, X } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { createLogger } from '../../lib/logger';
import { useAppSession } from '../session/AppSessionContext';
import { CARD_BUTTON } from './FileOfferCard';

const log = createLogger('app');

const ICON_BUTTON =
  'rounded p-2 text-muted-foreground hover:bg-muted hover:text-foreground disabled:opacity-50 focus-visible:outline focus-visible:outline-2 focus-visible:outline-primary';

function lastComponent(path: string): string {
  return path.split(/[/\\]/).pop() || path;
}

/**
 * The composer's file controls for a direct conversation: "Attach files" stages chosen files
 * as chips, "send {n} file(s)" offers them one after another; "Share folder" offers a folder.
 * Refusals show under the chips until the next attempt.
 */
export function useAttachments(peerId: string): { buttons: ReactNode; staged: ReactNode } {
  const { actions } = useAppSession();
  const [paths, setPaths] = useState<string[]>([]);
  const [refusals, setRefusals] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);

  const attach = async () => {
    try {
      const picked = await actions.pickFiles();
      setPaths((staged) => [...staged, ...picked.filter((p) => !staged.includes(p))]);
      setRefusals([]);
    } catch (error) {
      log.warn('failed to stage files', error);
    }
  };
  const send = async () => {
    setBusy(true);
    try {
      setRefusals(await actions.sendFiles(peerId, paths));
      setPaths([]);
    } catch (error) {
      log.warn('failed to send file offer', error);
    } finally {
      setBusy(false);
    }
  };
  const share = async () => {
    setBusy(true);
    try {
      const refusal = await actions.shareFolder(peerId);
      setRefusals(refusal === null ? [] : [refusal]);
    } catch (error) {
      log.warn('failed to share folder', error);
    } finally {
      setBusy(false);
    }
  };

  const buttons = (
    <>
      <button
        type="button"
        aria-label="Attach files"
        title="Attach files"
        onClick={() => void attach()}
        disabled={busy}
        className={ICON_BUTTON}
      >
        <Paperclip aria-hidden="true" className="h-4 w-4" />
      </button>
      <button
        type="button"
        aria-label="Share folder"
        title="Share folder"
        onClick={() => void share()}
        disabled={busy}
        className={ICON_BUTTON}
      >
        <FolderUp aria-hidden="true" className="h-4 w-4" />
      </button>
    </>
  );
  const staged =
    paths.length === 0 && refusals.length === 0 ? null : (
      <div className="space-y-1 border-t border-border px-4 pt-2">
        {paths.length > 0 && (
          <div className="flex flex-wrap items-center gap-1">
            {paths.map((path) => (
              <span
                key={path}
                className="flex max-w-[14rem] items-center gap-1 rounded-full border border-border bg-muted px-2 py-0.5 text-xs"
              >
                <span className="truncate">{lastComponent(path)}</span>
                <button
                  type="button"
                  aria-label={`Remove ${lastComponent(path)}`}
                  title={`Remove ${lastComponent(path)}`}
                  onClick={() => setPaths((staged) => staged.filter((p) => p !== path))}
                  className="rounded-full hover:text-danger focus-visible:outline focus-visible:outline-2 focus-visible:outline-primary"
                >
                  <X aria-hidden="true" className="h-3 w-3" />
                </button>
              </span>
            ))}
            <button
              type="button"
              onClick={() => void send()}
              disabled={busy}
              className={`${CARD_BUTTON} border-primary text-primary`}
            >
              {`send ${paths.length} file${paths.length > 1 ? 's' : ''}`}
            </button>
          </div>
        )}
        {refusals.map((refusal) => (
          <p key={refusal} role="alert" className="text-xs text-danger">
            {refusal}
          </p>
        ))}
      </div>
    );
  return { buttons, staged };
}
