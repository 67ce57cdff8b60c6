import type { CallController, CallSnapshot } from '../../calls/callState';
import { useStore } from '../hooks/useStore';
import { useAppSession } from '../session/AppSessionContext';

/** The call controller of the running session and its current snapshot. */
export function useCalls(): { calls: CallController; snapshot: CallSnapshot } {
  const { calls } = useAppSession();
  return { calls, snapshot: useStore(calls) };
}
