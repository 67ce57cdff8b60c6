// The one-line text of a "call-event" record. The body is local, but it is still parsed
// defensively: a record that is not a call-event object draws nothing.

export interface CallEventLine {
  readonly text: string;
  /** Missed calls are drawn in the destructive colour. */
  readonly missed: boolean;
}

/** Whole seconds as "1h 2m 3s", "1m 15s" or "3s". */
export function callDurationText(durationMs: number): string {
  const total = Math.floor(durationMs / 1000);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  if (hours > 0) return `${hours}h ${minutes}m ${seconds}s`;
  if (minutes > 0) return `${minutes}m ${seconds}s`;
  return `${seconds}s`;
}

function durationOf(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : null;
}

/** The entry's text, or null when the body is not a JSON object. */
export function callEventText(body: string): CallEventLine | null {
  let value: unknown;
  try {
    value = JSON.parse(body);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  const kind = record.callType === 'video' ? 'Video' : 'Voice';
  const duration = durationOf(record.durationMs);
  switch (record.event) {
    case 'completed':
      return {
        text: duration === null ? `${kind} call` : `${kind} call — ${callDurationText(duration)}`,
        missed: false,
      };
    case 'missed':
      return { text: `Missed ${kind.toLowerCase()} call`, missed: true };
    case 'declined':
      return { text: `${kind} call declined`, missed: false };
    case 'cancelled':
      return { text: `${kind} call cancelled`, missed: false };
    case 'dropped':
      return {
        text:
          duration === null
            ? `${kind} call lost`
            : `${kind} call lost — ${callDurationText(duration)}`,
        missed: false,
      };
    default:
      return { text: 'Call', missed: false };
  }
}
