import type { ReactNode } from 'react';

/**
 * The sidebar on the left (300 px open, the whole width on a narrow screen, 0 closed, with an
 * animated width) and the main area beside it.
 */
export function FrameLayout({
  sidebar,
  main,
  sidebarOpen,
  narrow,
}: {
  sidebar: ReactNode;
  main: ReactNode;
  sidebarOpen: boolean;
  narrow: boolean;
}) {
  const width = !sidebarOpen ? '0px' : narrow ? '100%' : '300px';
  return (
    <div data-testid="frame" className="flex h-full bg-background font-mono text-foreground">
      <div
        aria-hidden={!sidebarOpen}
        inert={!sidebarOpen}
        style={{ width }}
        className="h-full shrink-0 overflow-hidden transition-[width] duration-200 ease-out"
      >
        <div className="h-full" style={{ width: narrow ? '100vw' : 300 }}>
          {sidebar}
        </div>
      </div>
      <main
        className={`relative min-w-0 flex-1 overflow-hidden ${narrow && sidebarOpen ? 'hidden' : ''}`}
      >
        {main}
      </main>
    </div>
  );
}
