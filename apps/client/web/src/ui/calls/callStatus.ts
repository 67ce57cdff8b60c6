import type { ActiveCall } from '../../calls/callState';

/** Elapsed time as minutes and two-digit seconds; minutes are not capped ("75:03"). */
export function elapsedClock(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

/** The call's status line at `now`. */
export function callStatusText(call: ActiveCall, now: number): string {
  if (call.state === 'ringing' && call.direction === 'outgoing') return 'Ringing...';
  if (call.state === 'active' && call.startedAt !== null) return elapsedClock(now - call.startedAt);
  return 'Connecting...';
}

/** Whether the status line counts time, and so needs a tick every second. */
export function statusTicks(call: ActiveCall): boolean {
  return call.state === 'active' && call.startedAt !== null;
}
