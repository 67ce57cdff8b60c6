import { X } from 'lucide-react';
import { IconButton, TextButton } from '../common/IconButton';

export interface NodeInfo {
  readonly url: string;
  readonly version?: string;
  readonly peerCount: number;
  readonly geo: { readonly lat: number; readonly lng: number } | null;
}

/** One discovery server, with "Connect" to switch to it. */
export function NodeInfoView({
  node,
  connected,
  onConnect,
  onClose,
}: {
  node: NodeInfo;
  connected: boolean;
  onConnect(): void;
  onClose(): void;
}) {
  return (
    <section aria-label="Node Info" className="flex h-full flex-col">
      <header className="flex items-center gap-2 border-b border-border px-4 py-2">
        <h1 className="flex-1 text-sm font-semibold">Node Info</h1>
        <IconButton label="Close" onClick={onClose}>
          <X aria-hidden="true" className="h-4 w-4" />
        </IconButton>
      </header>
      <div className="space-y-3 p-4">
        <div className="space-y-1 rounded-lg border border-border bg-card p-4">
          <h2 className="text-xs uppercase tracking-wider text-muted-foreground">Node</h2>
          <p className="break-all text-sm">{node.url}</p>
          {node.version && <p className="text-xs text-muted-foreground">v{node.version}</p>}
          <p className="text-xs">{node.peerCount} peers</p>
          <p className="text-xs text-muted-foreground">
            {node.geo
              ? `${node.geo.lat.toFixed(2)}, ${node.geo.lng.toFixed(2)}`
              : 'Location unknown'}
          </p>
        </div>
        {connected ? (
          <p className="flex items-center gap-2 text-sm text-success">
            <span aria-hidden="true" className="h-2 w-2 rounded-full bg-success" />
            Connected
          </p>
        ) : (
          <TextButton tone="primary" onClick={onConnect} className="px-3 py-1.5 text-sm">
            Connect
          </TextButton>
        )}
      </div>
    </section>
  );
}
