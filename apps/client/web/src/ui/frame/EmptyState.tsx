import type { ReactNode } from 'react';
import { PRODUCT_NAME } from '../../config';
import { OpenSidebarButton } from './OpenSidebarButton';

/**
 * The main area with nothing selected. The card appears once the network map is known
 * (`nodeCount` not null); the globe, when given, fills the area behind it.
 */
export function EmptyState({
  appVersion,
  nodeCount,
  sidebarOpen,
  onOpenSidebar,
  globe,
}: {
  globe?: ReactNode;
  appVersion: string;
  nodeCount: number | null;
  sidebarOpen: boolean;
  onOpenSidebar(): void;
}) {
  return (
    <div className="relative h-full w-full">
      {globe && <div className="absolute inset-0">{globe}</div>}
      {!sidebarOpen && (
        <div className="absolute left-2 top-2 z-10">
          <OpenSidebarButton onOpen={onOpenSidebar} />
        </div>
      )}
      {nodeCount !== null && (
        <div className="pointer-events-none absolute inset-x-0 bottom-6 flex justify-center px-4">
          <div className="pointer-events-auto max-w-sm rounded-lg border border-border bg-card/90 px-5 py-4 text-center shadow-sm backdrop-blur">
            <p className="text-sm font-semibold">
              {PRODUCT_NAME} v{appVersion}
            </p>
            <p className="text-xs text-muted-foreground">
              {nodeCount} {nodeCount === 1 ? 'node' : 'nodes'}
            </p>
            <p className="mt-2 text-sm text-muted-foreground">
              {sidebarOpen
                ? 'Select a peer or group to start chatting.'
                : 'Open the sidebar to select a peer or group.'}
            </p>
          </div>
        </div>
      )}
    </div>
  );
}
