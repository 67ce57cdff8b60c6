import { createLogger } from '../../lib/logger';

const log = createLogger('app');

/** Starts an action whose failure the view has no place to show: logged, never thrown. */
export function settle(action: Promise<unknown>, failure: string): void {
  action.catch((error: unknown) => log.warn(failure, error));
}
