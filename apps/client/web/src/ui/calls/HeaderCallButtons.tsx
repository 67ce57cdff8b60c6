import { Phone, Video } from 'lucide-react';
import type { CallMediaType } from '../../calls/callState';
import { IconButton } from '../common/IconButton';
import { settle } from '../common/settle';
import { useCalls } from './useCalls';

const OFFERS: readonly { mediaType: CallMediaType; label: string; Icon: typeof Phone }[] = [
  { mediaType: 'audio', label: 'Audio call', Icon: Phone },
  { mediaType: 'video', label: 'Video call', Icon: Video },
];

/**
 * "Audio call" and "Video call" in a conversation header: only while the peer's session is
 * open and no call exists. While a call is being placed both show "..." and wait.
 */
export function HeaderCallButtons({
  peerId,
  sessionOpen,
}: {
  peerId: string;
  sessionOpen: boolean;
}) {
  const { calls, snapshot } = useCalls();
  if (!sessionOpen || snapshot.activeCall !== null) return null;
  const placing = snapshot.opening === 'call';
  return (
    <>
      {OFFERS.map(({ mediaType, label, Icon }) => (
        <IconButton
          key={mediaType}
          label={label}
          disabled={placing}
          aria-busy={placing || undefined}
          onClick={() => settle(calls.startCall(peerId, mediaType), 'call could not be placed:')}
        >
          {placing ? (
            <span aria-hidden="true">...</span>
          ) : (
            <Icon aria-hidden="true" className="h-4 w-4" />
          )}
        </IconButton>
      ))}
    </>
  );
}
