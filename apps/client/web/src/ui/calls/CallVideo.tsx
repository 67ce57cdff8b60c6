import { useEffect, useRef } from 'react';

/** No new frame for this long means the sender stopped (camera off): the avatar shows. */
export const STALLED_AFTER_MS = 1500;

type FrameCallbackVideo = HTMLVideoElement & {
  requestVideoFrameCallback?(callback: () => void): number;
  cancelVideoFrameCallback?(handle: number): void;
};

/**
 * One video track drawn in a muted element (sound plays only through the frame's audio
 * element). `onStalled` reports when frames stop and start again; engines without frame
 * callbacks never report a stall.
 */
export function CallVideo({
  track,
  label,
  fit,
  className = '',
  onStalled,
}: {
  track: MediaStreamTrack;
  label: string;
  fit: 'cover' | 'contain';
  className?: string;
  onStalled?(stalled: boolean): void;
}) {
  const video = useRef<HTMLVideoElement>(null);

  useEffect(() => {
    const node = video.current;
    if (!node || typeof MediaStream === 'undefined') return;
    node.srcObject = new MediaStream([track]);
    return () => {
      node.srcObject = null;
    };
  }, [track]);

  useEffect(() => {
    const node = video.current as FrameCallbackVideo | null;
    if (!node || !onStalled || !node.requestVideoFrameCallback) return;
    let stalled = false;
    let handle = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const arm = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        stalled = true;
        onStalled(true);
      }, STALLED_AFTER_MS);
    };
    const onFrame = () => {
      if (stalled) {
        stalled = false;
        onStalled(false);
      }
      arm();
      handle = node.requestVideoFrameCallback!(onFrame);
    };
    arm();
    handle = node.requestVideoFrameCallback(onFrame);
    return () => {
      clearTimeout(timer);
      node.cancelVideoFrameCallback?.(handle);
      if (stalled) onStalled(false);
    };
  }, [track, onStalled]);

  return (
    <video
      ref={video}
      aria-label={label}
      autoPlay
      playsInline
      muted
      className={`${fit === 'contain' ? 'object-contain' : 'object-cover'} ${className}`}
    />
  );
}
