import { Copy, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { Avatar, type PresenceDot } from '../common/Avatar';
import { CutText } from '../common/CutText';
import { IconButton, TextButton } from '../common/IconButton';
import { Modal } from '../common/Modal';
import { safetyNumber, safetyNumberRows } from '../common/safetyNumber';
import { useCopied } from '../common/useCopied';

/** Where the user stands with the peer. */
export type ContactState = 'none' | 'requested' | 'incoming' | 'contact';

export interface PinnedKeyDates {
  readonly firstSeen: number;
  readonly lastSeen: number;
}

export interface PeerInfoProps {
  peerId: string;
  name: string;
  localPeerId: string;
  presence: PresenceDot;
  contactState: ContactState;
  /** From the pinned key record; null when there is none or it could not be read. */
  pinnedKey: PinnedKeyDates | null;
  onAddContact(): void;
  onAnswerRequest(accept: boolean): void;
  onClose(): void;
}

function formatDate(time: number): string {
  return new Date(time).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}

export function PeerInfoDialog(props: PeerInfoProps) {
  const [showSafety, setShowSafety] = useState(false);
  return (
    <Modal title={showSafety ? 'Safety Number' : 'Peer Info'} onClose={props.onClose}>
      {showSafety ? (
        <SafetyNumberView {...props} />
      ) : (
        <PeerInfo {...props} onVerify={() => setShowSafety(true)} />
      )}
    </Modal>
  );
}

function DialogHeader({ title, onClose }: { title: string; onClose(): void }) {
  return (
    <header className="mb-4 flex items-center">
      <h2 className="flex-1 text-lg font-semibold">{title}</h2>
      <IconButton label="Close" onClick={onClose}>
        <X aria-hidden="true" className="h-4 w-4" />
      </IconButton>
    </header>
  );
}

function ContactLine({
  state,
  onAddContact,
  onAnswerRequest,
}: Pick<PeerInfoProps, 'onAddContact' | 'onAnswerRequest'> & { state: ContactState }) {
  switch (state) {
    case 'requested':
      return <span className="text-muted-foreground">Request sent</span>;
    case 'incoming':
      return (
        <span className="flex gap-2">
          <TextButton tone="success" onClick={() => onAnswerRequest(true)}>
            Accept
          </TextButton>
          <TextButton tone="danger" onClick={() => onAnswerRequest(false)}>
            Decline
          </TextButton>
        </span>
      );
    case 'contact':
      return <span className="text-success">Contact</span>;
    case 'none':
      return (
        <TextButton tone="primary" onClick={onAddContact}>
          Add contact
        </TextButton>
      );
  }
}

function PeerInfo(props: PeerInfoProps & { onVerify(): void }) {
  const [copied, copy] = useCopied();
  return (
    <div>
      <DialogHeader title="Peer Info" onClose={props.onClose} />
      <div className="mb-4 flex items-center gap-3">
        <Avatar peerId={props.peerId} size={64} dot={props.presence} />
        <div className="min-w-0">
          <p className="flex min-w-0 text-base font-semibold">
            <CutText text={props.name} />
          </p>
          <p className="text-xs text-muted-foreground">{props.presence}</p>
        </div>
      </div>
      <dl className="space-y-3 text-sm">
        <div>
          <dt className="text-xs text-muted-foreground">Public Key</dt>
          <dd className="flex items-start gap-2">
            <code className="min-w-0 flex-1 break-all text-xs">{props.peerId}</code>
            <IconButton
              label={copied ? 'Copied!' : 'Copy public key'}
              onClick={() => copy(props.peerId)}
            >
              <Copy aria-hidden="true" className="h-3.5 w-3.5" />
            </IconButton>
          </dd>
        </div>
        {props.pinnedKey && (
          <div className="flex gap-6">
            <div>
              <dt className="text-xs text-muted-foreground">First seen</dt>
              <dd className="text-xs">{formatDate(props.pinnedKey.firstSeen)}</dd>
            </div>
            <div>
              <dt className="text-xs text-muted-foreground">Last seen</dt>
              <dd className="text-xs">{formatDate(props.pinnedKey.lastSeen)}</dd>
            </div>
          </div>
        )}
        <div className="flex items-center gap-3">
          <dt className="text-xs text-muted-foreground">Contact</dt>
          <dd className="text-xs">
            <ContactLine
              state={props.contactState}
              onAddContact={props.onAddContact}
              onAnswerRequest={props.onAnswerRequest}
            />
          </dd>
        </div>
      </dl>
      <TextButton onClick={props.onVerify} className="mt-5 w-full py-1.5 text-sm">
        Verify Safety Number
      </TextButton>
    </div>
  );
}

function SafetyNumberView(props: PeerInfoProps) {
  const [groups, setGroups] = useState<string[] | null>(null);
  useEffect(() => {
    let live = true;
    void safetyNumber(props.localPeerId, props.peerId).then((value) => {
      if (live) setGroups(value);
    });
    return () => {
      live = false;
    };
  }, [props.localPeerId, props.peerId]);
  return (
    <div>
      <DialogHeader title="Safety Number" onClose={props.onClose} />
      <p className="text-sm text-muted-foreground">
        Compare this number with <strong className="break-all text-foreground">{props.name}</strong>{' '}
        using a separate channel (in person, phone, etc). If the numbers match, the connection is
        secure.
      </p>
      <div className="my-4 flex items-center justify-center gap-6">
        <figure className="flex flex-col items-center gap-1">
          <Avatar peerId={props.localPeerId} size={40} />
          <figcaption className="text-xs text-muted-foreground">you</figcaption>
        </figure>
        <figure className="flex min-w-0 max-w-[40%] flex-col items-center gap-1">
          <Avatar peerId={props.peerId} size={40} />
          <figcaption className="flex min-w-0 max-w-full text-xs text-muted-foreground">
            <CutText text={props.name} />
          </figcaption>
        </figure>
      </div>
      <div
        data-testid="safety-number"
        className="space-y-1 rounded border border-border bg-background p-3 text-center text-base tracking-wider"
      >
        {groups ? (
          safetyNumberRows(groups).map((row) => <p key={row}>{row}</p>)
        ) : (
          <p className="text-muted-foreground">…</p>
        )}
      </div>
      <p className="mt-3 text-center text-xs text-muted-foreground">
        Both peers see the same number for the same conversation.
      </p>
    </div>
  );
}
