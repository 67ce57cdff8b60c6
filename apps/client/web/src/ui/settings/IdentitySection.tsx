import { Copy } from 'lucide-react';
import { TextButton } from '../common/IconButton';
import { useCopied } from '../common/useCopied';
import { SettingsSection } from './SettingsSection';

export function IdentitySection({ peerId, fingerprint }: { peerId: string; fingerprint: string }) {
  const [copied, copy] = useCopied();
  return (
    <SettingsSection title="Identity">
      <p className="text-sm">{fingerprint}</p>
      <div className="flex items-start gap-2">
        <code className="min-w-0 flex-1 break-all rounded bg-muted px-2 py-1 text-xs">
          {peerId}
        </code>
        <TextButton onClick={() => copy(peerId)} className="flex items-center gap-1">
          <Copy aria-hidden="true" className="h-3 w-3" />
          {copied ? 'Copied' : 'Copy'}
        </TextButton>
      </div>
    </SettingsSection>
  );
}
