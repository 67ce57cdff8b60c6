import type { ButtonHTMLAttributes, ReactNode } from 'react';

/** A square button known by its label, which is also its tooltip. */
export function IconButton({
  label,
  children,
  className = '',
  ...rest
}: { label: string; children: ReactNode } & ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      className={`inline-flex h-7 w-7 shrink-0 items-center justify-center rounded text-muted-foreground hover:bg-muted hover:text-foreground focus-visible:outline focus-visible:outline-2 focus-visible:outline-primary disabled:opacity-50 ${className}`}
      {...rest}
    >
      {children}
    </button>
  );
}

/** A small text button in the house style. */
export function TextButton({
  children,
  tone = 'plain',
  className = '',
  ...rest
}: {
  children: ReactNode;
  tone?: 'plain' | 'primary' | 'danger' | 'success';
} & ButtonHTMLAttributes<HTMLButtonElement>) {
  const toneClass = {
    plain: 'border border-border text-foreground hover:bg-muted',
    primary: 'bg-primary text-primary-foreground hover:opacity-90',
    danger: 'border border-danger/60 text-danger hover:bg-danger/10',
    success: 'border border-success/60 text-success hover:bg-success/10',
  }[tone];
  return (
    <button
      type="button"
      className={`rounded px-2 py-0.5 text-xs focus-visible:outline focus-visible:outline-2 focus-visible:outline-primary disabled:cursor-not-allowed disabled:opacity-50 ${toneClass} ${className}`}
      {...rest}
    >
      {children}
    </button>
  );
}
