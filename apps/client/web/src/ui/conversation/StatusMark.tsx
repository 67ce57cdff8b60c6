import { RotateCw } from 'lucide-react';
import type { DisplayStatus } from './messageView';

const MARKS: Record<DisplayStatus, { mark: string; className: string; title: string }> = {
  read: { mark: '✓✓', className: 'text-info', title: 'Read by recipient' },
  delivered: { mark: '✓✓', className: 'text-success', title: 'Delivered to peer' },
  sent: { mark: '✓', className: 'text-muted-foreground', title: 'Sent to network' },
  queued: { mark: '●', className: 'text-warning', title: 'Queued — peer is offline' },
  failed: { mark: '✗', className: 'text-danger', title: 'Failed to send' },
};

export function StatusMark({ status, onRetry }: { status: DisplayStatus; onRetry?: () => void }) {
  const { mark, className, title } = MARKS[status];
  return (
    <span className="inline-flex items-center gap-1">
      <span
        role="img"
        aria-label={title}
        title={title}
        data-status={status}
        className={`text-[11px] ${className}`}
      >
        {mark}
      </span>
      {status === 'failed' && onRetry && (
        <button
          type="button"
          aria-label="Retry sending message"
          title="Retry sending message"
          onClick={onRetry}
          className="rounded p-0.5 text-danger hover:bg-danger/10 focus-visible:outline focus-visible:outline-2 focus-visible:outline-primary"
        >
          <RotateCw aria-hidden="true" className="h-3 w-3" />
        </button>
      )}
    </span>
  );
}
