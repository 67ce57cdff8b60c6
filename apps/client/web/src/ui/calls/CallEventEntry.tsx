import { Phone, PhoneMissed } from 'lucide-react';
import { timeOfDay } from '../conversation/dayLabel';
import type { CallEventLine } from './callEventText';

/** A call-event record as one centred line: what happened, then the time of day. */
export function CallEventEntry({ line, timestamp }: { line: CallEventLine; timestamp: number }) {
  const Icon = line.missed ? PhoneMissed : Phone;
  return (
    <div className="flex justify-center py-1">
      <span
        className={`inline-flex max-w-full items-center gap-2 rounded-full border px-3 py-0.5 text-xs ${
          line.missed
            ? 'border-destructive/40 text-destructive'
            : 'border-border text-muted-foreground'
        }`}
      >
        <Icon aria-hidden="true" className="h-3 w-3 shrink-0" />
        <span className="min-w-0 break-words">{line.text}</span>
        <time dateTime={new Date(timestamp).toISOString()} className="text-muted-foreground">
          {timeOfDay(timestamp)}
        </time>
      </span>
    </div>
  );
}
