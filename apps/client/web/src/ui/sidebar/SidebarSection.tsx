import type { ReactNode } from 'react';

/** A titled list of the sidebar; `action` stands at the right of the title. */
export function SidebarSection({
  title,
  action,
  children,
}: {
  title: string;
  action?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section aria-label={title} className="px-2 py-2">
      <div className="flex items-center px-2 pb-1">
        <h2 className="flex-1 text-[11px] uppercase tracking-wider text-muted-foreground">
          {title}
        </h2>
        {action}
      </div>
      <ul className="space-y-0.5">{children}</ul>
    </section>
  );
}

/** A row button of the sidebar's lists. */
export const SIDEBAR_ROW =
  'flex w-full min-w-0 items-center gap-2 rounded px-2 py-1.5 text-left text-sm hover:bg-muted focus-visible:outline focus-visible:outline-2 focus-visible:outline-primary';
