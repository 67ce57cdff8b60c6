import { Copy, X } from 'lucide-react';
import type { ReactNode } from 'react';
import { IconButton, TextButton } from '../common/IconButton';
import { useCopied } from '../common/useCopied';
import { OpenSidebarButton } from '../frame/OpenSidebarButton';
import { DangerZone, type DangerZoneActions } from './DangerZone';
import { RotateIdentitySection } from './RotateIdentitySection';
import type { RotationFields } from './rotationRules';

export interface SettingsScreenProps extends DangerZoneActions {
  identity: { peerId: string; fingerprint: string } | null;
  sidebarOpen: boolean;
  onOpenSidebar(): void;
  onClose(): void;
  /** Rotates; rejects with the core's text. On success the page reloads. */
  onRotate(fields: Omit<RotationFields, 'confirmPassword'>): Promise<void>;
}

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

export function SettingsScreen(props: SettingsScreenProps) {
  return (
    <div className="flex h-full flex-col">
      <header className="flex items-center gap-2 border-b border-border px-4 py-2">
        {!props.sidebarOpen && <OpenSidebarButton onOpen={props.onOpenSidebar} />}
        <h1 className="flex-1 text-sm font-semibold">settings</h1>
        <IconButton label="Close settings" onClick={props.onClose}>
          <X aria-hidden="true" className="h-4 w-4" />
        </IconButton>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto max-w-xl space-y-4 p-4">
          {props.identity && <IdentitySection {...props.identity} />}
          <RotateIdentitySection onRotate={props.onRotate} />
          <DangerZone
            onClearMessages={props.onClearMessages}
            onClearKnownKeys={props.onClearKnownKeys}
            onReset={props.onReset}
          />
        </div>
      </div>
    </div>
  );
}

function IdentitySection({ peerId, fingerprint }: { peerId: string; fingerprint: string }) {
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
