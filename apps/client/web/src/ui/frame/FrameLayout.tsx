import type { ReactNode } from 'react';

/**
 * The sidebar on the left (300 px open, the whole width on a narrow screen, 0 closed, with an
 * animated width) and the main area beside it, with bars that stay whatever the main area
 * shows (the current call) above it.
 */
export function FrameLayout({
  sidebar,
  main,
  above,
  sidebarOpen,
  narrow,
}: {
  sidebar: ReactNode;
  main: ReactNode;
  above?: ReactNode;
  sidebarOpen: boolean;
  narrow: boolean;
}) {
  const width = !sidebarOpen ? '0px' : narrow ? '100%' : '300px';
  // The open sidebar covers a narrow screen: the bars then sit above it instead.
  const covered = narrow && sidebarOpen;
  return (
    <div
      data-testid="frame"
      className="flex h-full flex-col bg-background font-mono text-foreground"
    >
      {covered && above}
      <div className="flex min-h-0 flex-1">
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
        <main className={`flex min-w-0 flex-1 flex-col overflow-hidden ${covered ? 'hidden' : ''}`}>
          {!covered && above}
          <div className="relative min-h-0 flex-1">{main}</div>
        </main>
      </div>
    </div>
  );
}
