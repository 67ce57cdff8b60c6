import { useEffect, useState } from 'react';
import type { ActiveCall } from '../../calls/callState';
import { callStatusText, statusTicks } from './callStatus';

/** The status line, redrawn every second while it shows the elapsed time. */
export function useCallStatus(call: ActiveCall): string {
  const ticks = statusTicks(call);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!ticks) return;
    const tick = () => setNow(Date.now());
    // The first tick comes at once: the clock may have stood since before the call started.
    const first = setTimeout(tick, 0);
    const timer = setInterval(tick, 1000);
    return () => {
      clearTimeout(first);
      clearInterval(timer);
    };
  }, [ticks]);
  return callStatusText(call, now);
}
