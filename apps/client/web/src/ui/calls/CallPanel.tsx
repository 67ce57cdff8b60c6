import { useCallback, useState } from 'react';
import type { ActiveCall, CallActions, CallOpening } from '../../calls/callState';
import { Avatar } from '../common/Avatar';
import { CutText } from '../common/CutText';
import { CallControls } from './CallControls';
import { CallVideo } from './CallVideo';
import { localPreviewTrack, newestLiveVideo } from './remoteVideo';
import { useCallStatus } from './useCallStatus';
import { useStreamTracks } from './useStreamTracks';

function PeerFace({ peerId, name, large }: { peerId: string; name: string; large: boolean }) {
  return (
    <div className="flex min-w-0 flex-col items-center gap-2">
      <Avatar peerId={peerId} size={large ? 72 : 56} />
      <CutText text={name} className="max-w-full text-sm font-semibold" />
    </div>
  );
}

/**
 * An outgoing ringing or active call in its conversation: the peer's video (or the avatar and
 * name), the own camera in a corner, the status line and the controls.
 */
export function CallPanel({
  call,
  peerName,
  opening,
  actions,
}: {
  call: ActiveCall;
  peerName: string;
  opening: CallOpening | null;
  actions: CallActions;
}) {
  useStreamTracks(call.remoteStream);
  useStreamTracks(call.localStream);
  const status = useCallStatus(call);
  const [stalled, setStalled] = useState(false);
  const onStalled = useCallback((value: boolean) => setStalled(value), []);

  const remote = newestLiveVideo(call.remoteStream);
  const local = localPreviewTrack(call.localStream, call.isVideoOff);
  const sharing = call.remoteIsScreenSharing;

  return (
    <section
      aria-label={`Call with ${peerName}`}
      className="border-b border-border bg-card px-4 py-3"
    >
      {remote && sharing && (
        <p className="mx-auto mb-1 w-full max-w-3xl text-[11px] font-semibold text-info">
          Screen shared
        </p>
      )}
      {remote ? (
        <div className="relative mx-auto aspect-video max-h-[45vh] w-full max-w-3xl overflow-hidden rounded bg-black">
          <CallVideo
            track={remote}
            label={sharing ? 'Screen shared' : `Video of ${peerName}`}
            fit={sharing ? 'contain' : 'cover'}
            className="h-full w-full"
            onStalled={onStalled}
          />
          {stalled && (
            <div className="absolute inset-0 flex items-center justify-center bg-muted">
              <PeerFace peerId={call.peerId} name={peerName} large />
            </div>
          )}
          {local && (
            <CallVideo
              track={local}
              label="Your camera"
              fit="cover"
              className="absolute bottom-2 right-2 aspect-video w-1/4 min-w-[96px] rounded border border-white/30 bg-black shadow"
            />
          )}
        </div>
      ) : (
        <div className="grid grid-cols-[minmax(0,1fr)_minmax(0,2fr)_minmax(0,1fr)] items-end gap-2 py-2">
          <span />
          <PeerFace peerId={call.peerId} name={peerName} large={false} />
          <div className="flex justify-end">
            {local && (
              <CallVideo
                track={local}
                label="Your camera"
                fit="cover"
                className="aspect-video w-full max-w-32 rounded border border-border bg-black shadow"
              />
            )}
          </div>
        </div>
      )}
      <p
        role="status"
        aria-label="Call status"
        className="my-2 text-center text-xs tabular-nums text-muted-foreground"
      >
        {status}
      </p>
      <CallControls call={call} opening={opening} actions={actions} />
    </section>
  );
}
