// The self-update of the application: the periodic and the manual check, dismissal, and the
// installation that ends in a restart. Built once per page (see app/), so its state outlives
// the frame; views reach it through hooks.

import {
  checkForUpdate,
  relaunch,
  updateStatus,
  type AvailableUpdate,
  type UpdateStatus,
} from '../lib/bridge';
import { createLogger } from '../lib/logger';
import { UpdateChecks } from './updateChecks';
import { UpdateStatusPoll } from './updateStatusPoll';
import { downloadFigure, UpdateStore } from './updateStore';

const log = createLogger('app');

/** The host's updater and process plug-ins; tests replace them. */
export interface UpdaterDeps {
  check(): Promise<AvailableUpdate | null>;
  status(): Promise<UpdateStatus>;
  relaunch(): Promise<void>;
}

const HOST_UPDATER: UpdaterDeps = { check: checkForUpdate, status: updateStatus, relaunch };

export interface Updates {
  readonly store: UpdateStore;
  /** Starts the periodic check (one at once); the returned function stops it. */
  startChecks(): () => void;
  /** The settings' check; its outcome shows in `manual`. Resolves once it has ended. */
  checkNow(): Promise<void>;
  /** Hides the banner until a check finds another version. */
  dismiss(): void;
  /** Downloads and installs the known release, then restarts; does nothing without one. */
  install(): Promise<void>;
}

function reasonOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function createUpdates(deps: UpdaterDeps = HOST_UPDATER): Updates {
  const store = new UpdateStore();

  const accept = (update: AvailableUpdate) => {
    store.found(update);
    log.info('update available:', update.version);
  };

  const periodicCheck = async () => {
    // The updater is busy with the release already known; asking again gains nothing.
    if (store.getSnapshot().installing) return;
    try {
      const update = await deps.check();
      if (update) accept(update);
    } catch (error) {
      log.warn('update check failed', reasonOf(error));
    }
  };
  const checks = new UpdateChecks(periodicCheck);

  return {
    store,

    startChecks() {
      checks.start();
      return () => checks.stop();
    },

    async checkNow() {
      if (store.getSnapshot().manual.state === 'checking') return;
      store.setManual({ state: 'checking' });
      try {
        const update = await deps.check();
        if (update) {
          accept(update);
          store.setManual({ state: 'none' });
        } else {
          store.setManual({ state: 'up-to-date' });
        }
      } catch (error) {
        log.warn('update check failed', reasonOf(error));
        store.setManual({ state: 'failed', error: reasonOf(error) });
      }
    },

    dismiss: () => store.dismiss(),

    async install() {
      const release = store.handle;
      if (!release || store.getSnapshot().installing) return;
      store.setInstalling(true);
      // A report without a figure keeps the last one shown.
      const poll = new UpdateStatusPoll(deps.status, (status) => {
        const figure = downloadFigure(status);
        if (figure) store.setProgress(figure);
      });
      poll.start();
      try {
        await release.downloadAndInstall();
      } catch (error) {
        poll.stop();
        log.error('update install failed:', reasonOf(error));
        store.setInstalling(false);
        return;
      }
      poll.stop();
      try {
        await deps.relaunch();
      } catch (error) {
        // The new files are in place: the offer is gone whatever the restart does. The host
        // ends to restart, so its answer is often lost with the connection.
        log.warn('restart after the update failed:', reasonOf(error));
      }
    },
  };
}
