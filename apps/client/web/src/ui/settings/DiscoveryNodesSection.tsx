import { useState } from 'react';
import {
  clearKnownServers,
  clearPreferredServer,
  getPreferredServer,
  readKnownServers,
} from '../../network/knownServers';
import { isLocationShared, setLocationShared } from '../../network/location';
import { TextButton } from '../common/IconButton';
import { SettingsCheckbox } from './SettingsCheckbox';
import { SettingsSection } from './SettingsSection';

interface NodesView {
  readonly servers: readonly string[];
  readonly preferred: string | null;
}

function readNodes(): NodesView {
  return { servers: readKnownServers(), preferred: getPreferredServer() };
}

/**
 * The known discovery servers, the default first, the two ways to forget choices, and the
 * consent to share the approximate location (off unless the user turns it on).
 */
export function DiscoveryNodesSection({
  onShareLocationChange = setLocationShared,
}: {
  onShareLocationChange?(on: boolean): void;
}) {
  const [nodes, setNodes] = useState(readNodes);
  const [sharing, setSharing] = useState(isLocationShared);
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
      <div className="space-y-1">
        <SettingsCheckbox
          label="Share my approximate location"
          checked={sharing}
          onChange={(on) => {
            onShareLocationChange(on);
            setSharing(isLocationShared());
          }}
        />
        <p className="text-xs text-muted-foreground">
          Your position, rounded to about 10 km, goes to the discovery server you use.
        </p>
      </div>
    </SettingsSection>
  );
}
