import { useEffect, useState } from 'react';
import type { PreviewImage } from '../session/appSession';

type PreviewState =
  | { kind: 'loading' }
  | { kind: 'shown'; url: string }
  | { kind: 'refused'; text: string }
  | { kind: 'hidden' };

export interface TransferredImagePreviewProps {
  path: string;
  /**
   * Must keep its identity across renders: a new one loads the preview again. Give the
   * component a `key` of the path, so that another file starts from "loading".
   */
  load(path: string): Promise<PreviewImage>;
  onOpen(): void;
}

/**
 * A received image as the host re-encoded it, through a `blob:` URL that lives as long as the
 * view; clicking it (or Enter or Space) opens the file. A refused preview says why.
 */
export function TransferredImagePreview({ path, load, onOpen }: TransferredImagePreviewProps) {
  const [state, setState] = useState<PreviewState>({ kind: 'loading' });
  useEffect(() => {
    let live = true;
    let url: string | null = null;
    load(path).then(
      (image) => {
        if (!live) return;
        url = URL.createObjectURL(new Blob([image.bytes], { type: image.mime }));
        setState({ kind: 'shown', url });
      },
      (error: unknown) => {
        if (live)
          setState({
            kind: 'refused',
            text: error instanceof Error ? error.message : String(error),
          });
      },
    );
    return () => {
      live = false;
      if (url !== null) URL.revokeObjectURL(url);
    };
  }, [path, load]);

  switch (state.kind) {
    case 'loading':
      return <p className="text-xs text-muted-foreground">loading preview…</p>;
    case 'refused':
      return <p className="break-words text-xs text-muted-foreground">{state.text}</p>;
    case 'hidden':
      return null;
    case 'shown':
      return (
        <button
          type="button"
          onClick={onOpen}
          className="block max-w-full rounded focus-visible:outline focus-visible:outline-2 focus-visible:outline-primary"
        >
          <img
            src={state.url}
            alt="Transferred file preview"
            loading="lazy"
            className="max-h-[300px] max-w-full rounded"
            onError={() => setState({ kind: 'hidden' })}
          />
        </button>
      );
  }
}
