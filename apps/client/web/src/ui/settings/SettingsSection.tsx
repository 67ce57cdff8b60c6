import type { ReactNode } from 'react';

/** One titled card of the settings screen, announced as a region by its title. */
export function SettingsSection({
  title,
  tone = 'plain',
  children,
}: {
  title: string;
  tone?: 'plain' | 'danger';
  children: ReactNode;
}) {
  return (
    <section
      aria-label={title}
      className={`space-y-3 rounded-lg border bg-card p-4 ${
        tone === 'danger' ? 'border-danger/50' : 'border-border'
      }`}
    >
      <h2 className={`text-sm font-semibold ${tone === 'danger' ? 'text-danger' : ''}`}>{title}</h2>
      {children}
    </section>
  );
}
