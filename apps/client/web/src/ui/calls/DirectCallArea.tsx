import { CallErrorLine } from './CallErrorLine';
import { CallPanel } from './CallPanel';
import { IncomingCallBanner } from './IncomingCallBanner';
import { useCalls } from './useCalls';

/**
 * What a direct conversation shows of calls, under its header: the incoming banner or the call
 * panel when the call is with this peer, and the call error line.
 */
export function DirectCallArea({ peerId, peerName }: { peerId: string; peerName: string }) {
  const { calls, snapshot } = useCalls();
  const call = snapshot.activeCall?.peerId === peerId ? snapshot.activeCall : null;
  return (
    <>
      {call &&
        (call.state === 'ringing' && call.direction === 'incoming' ? (
          <IncomingCallBanner
            call={call}
            peerName={peerName}
            opening={snapshot.opening}
            actions={calls}
          />
        ) : (
          <CallPanel call={call} peerName={peerName} opening={snapshot.opening} actions={calls} />
        ))}
      {snapshot.callError !== null && <CallErrorLine error={snapshot.callError} />}
    </>
  );
}
