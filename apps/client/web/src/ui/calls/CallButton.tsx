import type { ReactNode } from 'react';

export type CallButtonTone = 'plain' | 'success' | 'danger' | 'active';

const TONES: Record<CallButtonTone, string> = {
  plain: 'border border-border text-foreground hover:bg-muted',
  // A control that is switched away from its usual state (muted, camera off, sharing).
  active: 'border border-warning/60 bg-warning/10 text-warning hover:bg-warning/20',
  success: 'border border-success/60 bg-success/10 text-success hover:bg-success/20',
  danger: 'border border-danger/60 bg-danger/10 text-danger hover:bg-danger/20',
};

/**
 * A call control with an icon and its label as text. While its device step runs (`busy`) it
 * shows "..." and is disabled, keeping its label as its name.
 */
export function CallButton({
  label,
  icon,
  tone = 'plain',
  busy = false,
  disabled = false,
  compact = false,
  onClick,
}: {
  label: string;
  icon: ReactNode;
  tone?: CallButtonTone;
  busy?: boolean;
  disabled?: boolean;
  /** Icon only, the label as its name and tooltip. */
  compact?: boolean;
  onClick(): void;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      aria-busy={busy || undefined}
      disabled={busy || disabled}
      onClick={onClick}
      className={`inline-flex shrink-0 items-center gap-1.5 rounded px-2 py-1 text-xs focus-visible:outline focus-visible:outline-2 focus-visible:outline-primary disabled:cursor-not-allowed disabled:opacity-60 ${TONES[tone]}`}
    >
      {busy ? (
        <span aria-hidden="true">...</span>
      ) : (
        <>
          {icon}
          {!compact && <span aria-hidden="true">{label}</span>}
        </>
      )}
    </button>
  );
}
