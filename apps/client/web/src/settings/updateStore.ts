// The update state of the whole run: the newest release found, whether its banner was
// dismissed, a running installation with its progress, and the settings' own manual check.
// It outlives the frame, so a dismissal or a found release stays known across screens.

import type { AvailableUpdate, UpdateStatus } from '../lib/bridge';
import { ChangeEmitter, type ReadableStore, type StoreChange } from '../lib/store';

/** The last check started from the settings screen. */
export type ManualCheck =
  | { readonly state: 'none' }
  | { readonly state: 'checking' }
  | { readonly state: 'up-to-date' }
  | { readonly state: 'failed'; readonly error: string };

/** Bytes of the package so far, and its size once the host knows it. */
export interface DownloadFigure {
  readonly downloaded: number;
  readonly total: number | null;
}

export interface UpdateSnapshot {
  /** The newest release found this run, or null. */
  readonly version: string | null;
  /** The banner was dismissed for `version`. */
  readonly dismissed: boolean;
  readonly installing: boolean;
  /** Known only while installing, once the host has reported one. */
  readonly progress: DownloadFigure | null;
  readonly manual: ManualCheck;
}

// A failure text comes from the host (and through it from an update server): shown as plain
// text, and bounded so it cannot flood the settings screen.
const MAX_ERROR_CHARS = 300;

const INITIAL: UpdateSnapshot = {
  version: null,
  dismissed: false,
  installing: false,
  progress: null,
  manual: { state: 'none' },
};

/** The host's progress report as a figure, or null when it has none or makes no sense. */
export function downloadFigure(status: UpdateStatus | null | undefined): DownloadFigure | null {
  if (!status || typeof status !== 'object' || status.phase === 'idle') return null;
  const { downloaded, total } = status;
  if (typeof downloaded !== 'number' || !Number.isFinite(downloaded) || downloaded < 0) return null;
  const sized = typeof total === 'number' && Number.isFinite(total) && total > 0;
  return { downloaded, total: sized ? total : null };
}

export class UpdateStore implements ReadableStore<UpdateSnapshot> {
  private state: UpdateSnapshot = INITIAL;
  // The handle of the last successful check that found a release; installation acts on it.
  private release: AvailableUpdate | null = null;
  private readonly emitter = new ChangeEmitter<StoreChange>();

  subscribe = (listener: (change: StoreChange) => void) => this.emitter.subscribe(listener);

  getSnapshot = (): UpdateSnapshot => this.state;

  get handle(): AvailableUpdate | null {
    return this.release;
  }

  /** Keeps the release; a version other than the known one brings the banner back. */
  found(update: AvailableUpdate): void {
    this.release = update;
    const same = update.version === this.state.version;
    this.set({ version: update.version, dismissed: same && this.state.dismissed });
  }

  dismiss(): void {
    if (this.state.version !== null) this.set({ dismissed: true });
  }

  setInstalling(installing: boolean): void {
    this.set({ installing, progress: null });
  }

  setProgress(progress: DownloadFigure | null): void {
    if (this.state.installing) this.set({ progress });
  }

  setManual(manual: ManualCheck): void {
    this.set({
      manual:
        manual.state === 'failed'
          ? { state: 'failed', error: manual.error.slice(0, MAX_ERROR_CHARS) }
          : manual,
    });
  }

  private set(change: Partial<UpdateSnapshot>): void {
    this.state = { ...this.state, ...change };
    this.emitter.emit({ source: 'local' });
  }
}
