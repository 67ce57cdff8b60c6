import { Phone, PhoneOff } from 'lucide-react';
import type { ActiveCall, CallActions, CallOpening } from '../../calls/callState';
import { CallButton } from './CallButton';

const ICON = 'h-3.5 w-3.5';

/** "{name} is calling ({mediaType})...". */
export function incomingCallText(peerName: string, call: ActiveCall): string {
  return `${peerName} is calling (${call.mediaType})...`;
}

/** Accept and Decline for a ringing incoming call. */
export function AnswerButtons({
  opening,
  actions,
}: {
  opening: CallOpening | null;
  actions: Pick<CallActions, 'answerCall' | 'declineCall'>;
}) {
  return (
    <>
      <CallButton
        label="Accept"
        icon={<Phone aria-hidden="true" className={ICON} />}
        tone="success"
        busy={opening === 'answer'}
        onClick={() => void actions.answerCall()}
      />
      <CallButton
        label="Decline"
        icon={<PhoneOff aria-hidden="true" className={ICON} />}
        tone="danger"
        disabled={opening === 'answer'}
        onClick={() => actions.declineCall()}
      />
    </>
  );
}

/** The ringing incoming call in its conversation, under the header. */
export function IncomingCallBanner({
  call,
  peerName,
  opening,
  actions,
}: {
  call: ActiveCall;
  peerName: string;
  opening: CallOpening | null;
  actions: Pick<CallActions, 'answerCall' | 'declineCall'>;
}) {
  return (
    <div
      role="alert"
      className="flex flex-wrap items-center gap-2 border-b border-success/40 bg-success/10 px-4 py-2 text-xs"
    >
      <span className="min-w-0 flex-1 break-words font-semibold text-foreground">
        {incomingCallText(peerName, call)}
      </span>
      <AnswerButtons opening={opening} actions={actions} />
    </div>
  );
}
