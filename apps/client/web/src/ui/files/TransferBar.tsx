import type { TransferStatus } from '../../files/transferStore';

const FILL: Record<TransferStatus, string> = {
  pending: 'bg-success',
  transferring: 'bg-success',
  complete: 'bg-success',
  error: 'bg-danger',
  interrupted: 'bg-warning',
  declined: 'bg-neutral',
  cancelled: 'bg-neutral',
};

/** The label of a transfer's bar. */
export function barLabel(status: TransferStatus, percent: number): string {
  switch (status) {
    case 'complete':
      return 'done';
    case 'error':
      return 'error';
    case 'interrupted':
      return `paused ${percent}%`;
    case 'declined':
      return 'declined';
    case 'cancelled':
      return 'cancelled';
    default:
      return `${percent}%`;
  }
}

/** A transfer's progress: red for an error, amber while paused, green otherwise. */
export function TransferBar({ status, progress }: { status: TransferStatus; progress: number }) {
  const percent = Math.round(progress * 100);
  const label = barLabel(status, percent);
  return (
    <div className="flex items-center gap-2">
      <div
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
        aria-label={label}
        className="h-1.5 w-40 overflow-hidden rounded-full bg-muted"
      >
        <div className={`h-full ${FILL[status]}`} style={{ width: `${percent}%` }} />
      </div>
      <span className="text-xs text-muted-foreground">{label}</span>
    </div>
  );
}
