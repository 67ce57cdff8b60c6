import { Mic, MicOff, MonitorUp, MonitorX, PhoneOff, Video, VideoOff } from 'lucide-react';
import type { ActiveCall, CallActions, CallOpening } from '../../calls/callState';
import { CallButton } from './CallButton';

const ICON = 'h-3.5 w-3.5';

export function MuteButton({
  call,
  actions,
  compact,
}: {
  call: ActiveCall;
  actions: Pick<CallActions, 'toggleMute'>;
  compact?: boolean;
}) {
  return (
    <CallButton
      label={call.isMuted ? 'Unmute' : 'Mute'}
      icon={
        call.isMuted ? (
          <MicOff aria-hidden="true" className={ICON} />
        ) : (
          <Mic aria-hidden="true" className={ICON} />
        )
      }
      tone={call.isMuted ? 'active' : 'plain'}
      compact={compact}
      // Nothing to mute until the microphone is open.
      disabled={call.localStream === null}
      onClick={() => actions.toggleMute()}
    />
  );
}

export function EndCallButton({
  actions,
  compact,
}: {
  actions: Pick<CallActions, 'endCall'>;
  compact?: boolean;
}) {
  return (
    <CallButton
      label="End call"
      icon={<PhoneOff aria-hidden="true" className={ICON} />}
      tone="danger"
      compact={compact}
      onClick={() => actions.endCall()}
    />
  );
}

/** The panel's buttons: mute, camera (video calls), screen sharing (active calls), end. */
export function CallControls({
  call,
  opening,
  actions,
}: {
  call: ActiveCall;
  opening: CallOpening | null;
  actions: CallActions;
}) {
  const noDevices = call.localStream === null;
  return (
    <div className="flex flex-wrap items-center justify-center gap-2">
      <MuteButton call={call} actions={actions} />
      {call.mediaType === 'video' && (
        <CallButton
          label={call.isVideoOff ? 'Turn on camera' : 'Turn off camera'}
          icon={
            call.isVideoOff ? (
              <VideoOff aria-hidden="true" className={ICON} />
            ) : (
              <Video aria-hidden="true" className={ICON} />
            )
          }
          tone={call.isVideoOff ? 'active' : 'plain'}
          busy={opening === 'camera'}
          disabled={noDevices}
          onClick={() => void actions.toggleVideo()}
        />
      )}
      {call.state === 'active' && (
        <CallButton
          label={call.isScreenSharing ? 'Stop screen sharing' : 'Share screen'}
          icon={
            call.isScreenSharing ? (
              <MonitorX aria-hidden="true" className={ICON} />
            ) : (
              <MonitorUp aria-hidden="true" className={ICON} />
            )
          }
          tone={call.isScreenSharing ? 'active' : 'plain'}
          busy={opening === 'screen'}
          onClick={() => void actions.toggleScreenShare()}
        />
      )}
      <EndCallButton actions={actions} />
    </div>
  );
}
