import { MessageSquare } from 'lucide-react';
import type { ActiveCall, CallActions, CallOpening } from '../../calls/callState';
import { Avatar } from '../common/Avatar';
import { CallButton } from './CallButton';
import { EndCallButton, MuteButton } from './CallControls';
import { AnswerButtons, incomingCallText } from './IncomingCallBanner';
import { useCallStatus } from './useCallStatus';

function OngoingCall({
  call,
  peerName,
  actions,
  onOpenConversation,
}: {
  call: ActiveCall;
  peerName: string;
  actions: CallActions;
  onOpenConversation(): void;
}) {
  const status = useCallStatus(call);
  return (
    <>
      <span className="min-w-0 flex-1 truncate">
        <span className="font-semibold">{peerName}</span>{' '}
        <span className="tabular-nums text-muted-foreground">{status}</span>
      </span>
      <MuteButton call={call} actions={actions} />
      <EndCallButton actions={actions} />
      <CallButton
        label="Open conversation"
        icon={<MessageSquare aria-hidden="true" className="h-3.5 w-3.5" />}
        onClick={onOpenConversation}
      />
    </>
  );
}

/**
 * The ringing or active call above the main area, whatever screen is open, so a call can be
 * answered, muted or ended from anywhere.
 */
export function CallBar({
  call,
  peerName,
  opening,
  actions,
  onOpenConversation,
}: {
  call: ActiveCall;
  peerName: string;
  opening: CallOpening | null;
  actions: CallActions;
  onOpenConversation(): void;
}) {
  const incoming = call.state === 'ringing' && call.direction === 'incoming';
  return (
    <section
      aria-label="Current call"
      className={`flex flex-wrap items-center gap-2 border-b px-3 py-1.5 text-xs ${
        incoming ? 'border-success/40 bg-success/10' : 'border-border bg-card'
      }`}
    >
      <Avatar peerId={call.peerId} size={20} />
      {incoming ? (
        <>
          <span className="min-w-0 flex-1 truncate font-semibold">
            {incomingCallText(peerName, call)}
          </span>
          <AnswerButtons opening={opening} actions={actions} />
        </>
      ) : (
        <OngoingCall
          call={call}
          peerName={peerName}
          actions={actions}
          onOpenConversation={onOpenConversation}
        />
      )}
    </section>
  );
}
