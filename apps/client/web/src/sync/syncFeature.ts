// History sync and replication as a network feature: reads the local site ID at start-up and
// owns the sync messages. Second in the channel-open sequence, right after the key exchange.

import { invoke } from '../lib/bridge';
import { createLogger } from '../lib/logger';
import type { NetworkFeature } from '../network/networkFeature';
import { SYNC_ROUTES } from './syncMessages';

const log = createLogger('cr-sync');

export class SyncFeature implements NetworkFeature {
  readonly name = 'sync';
  readonly handlers = SYNC_ROUTES;
  private siteId: string | null = null;

  /** This database's replication site ID, once read. */
  get localSiteId(): string | null {
    return this.siteId;
  }

  async start(): Promise<void> {
    try {
      this.siteId = await invoke('db_get_site_id');
      log.info('local site ID:', this.siteId.slice(0, 8));
    } catch {
      log.warn('failed to generate site ID');
    }
  }
}
