import { useState } from 'react';
import {
  clearKnownServers,
  clearPreferredServer,
  getPreferredServer,
  readKnownServers,
} from '../../network/knownServers';
import { TextButton } from '../common/IconButton';
import { SettingsSection } from './SettingsSection';

interface NodesView {
  readonly servers: readonly string[];
  readonly preferred: string | null;
}

function readNodes(): NodesView {
  return { servers: readKnownServers(), preferred: getPreferredServer() };
}

/** The known discovery servers, the default first, and the two ways to forget choices. */
export function DiscoveryNodesSection() {
  const [nodes, setNodes] = useState(readNodes);
  const act = (change: () => void) => () => {
    change();
    setNodes(readNodes());
  };
  return (
    <SettingsSection title="Discovery Nodes">
      <ul className="space-y-1">
        {nodes.servers.map((url) => (
          <li key={url} className="break-all text-xs">
            {url}
            {url === nodes.preferred && <span className="text-primary"> (preferred)</span>}
          </li>
        ))}
      </ul>
      {(nodes.servers.length > 1 || nodes.preferred !== null) && (
        <div className="flex flex-wrap gap-2">
          {nodes.servers.length > 1 && (
            <TextButton onClick={act(clearKnownServers)}>Reset to primary</TextButton>
          )}
          {nodes.preferred !== null && (
            <TextButton onClick={act(clearPreferredServer)}>Clear preference</TextButton>
          )}
        </div>
      )}
    </SettingsSection>
  );
}
