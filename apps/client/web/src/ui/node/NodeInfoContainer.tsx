import { useNetworkState } from '../hooks/useNetworkState';
import { useAppSession } from '../session/AppSessionContext';
import { NodeInfoView } from './NodeInfoView';

export function NodeInfoContainer({ url, onClose }: { url: string; onClose(): void }) {
  const session = useAppSession();
  const network = useNetworkState(session.network);
  const server = network.topology?.servers.find((s) => s.url === url);
  return (
    <NodeInfoView
      node={{
        url,
        version: server?.version,
        peerCount: server?.peerCount ?? 0,
        geo: server?.geo ?? null,
      }}
      connected={network.connected && network.connectedServerUrl === url}
      onConnect={() => session.actions.switchNode(url)}
      onClose={onClose}
    />
  );
}
