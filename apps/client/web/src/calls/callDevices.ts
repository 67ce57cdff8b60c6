// The devices of calls: opening the microphone and camera, screen capture, the listing for
// settings, and the two stored device choices.

import { createLogger } from '../lib/logger';
import { readLocal, removeLocal, writeLocal } from '../lib/localStore';
import { AUDIO_INPUT_KEY, AUDIO_OUTPUT_KEY } from '../lib/storageKeys';
import type { CallMediaType } from './callState';

const log = createLogger('webrtc');

export const PERMISSION_DENIED_TEXT = 'Microphone/camera permission denied';
export const DEVICE_FAILED_TEXT = 'Could not access microphone/camera';
export const SCREEN_FAILED_TEXT = 'Could not start screen sharing';

/** The part of `navigator.mediaDevices` calls use; tests give a fake. */
export type MediaDevicesLike = Pick<
  MediaDevices,
  'getUserMedia' | 'getDisplayMedia' | 'enumerateDevices'
>;

/** The system's devices, or null where the page has none (no secure context, tests). */
export function systemMediaDevices(): MediaDevicesLike | null {
  return typeof navigator !== 'undefined' && navigator.mediaDevices ? navigator.mediaDevices : null;
}

export function storedInputDeviceId(): string | null {
  return readLocal(AUDIO_INPUT_KEY) || null;
}

export function storedOutputDeviceId(): string | null {
  return readLocal(AUDIO_OUTPUT_KEY) || null;
}

/** An empty choice removes the key: the system default. */
export function storeInputDeviceId(deviceId: string): void {
  if (deviceId === '') removeLocal(AUDIO_INPUT_KEY);
  else writeLocal(AUDIO_INPUT_KEY, deviceId);
}

export function storeOutputDeviceId(deviceId: string): void {
  if (deviceId === '') removeLocal(AUDIO_OUTPUT_KEY);
  else writeLocal(AUDIO_OUTPUT_KEY, deviceId);
}

function errorName(error: unknown): string {
  return typeof error === 'object' && error !== null && 'name' in error
    ? String((error as { name: unknown }).name)
    : '';
}

/** The error line for a device that would not open. */
export function deviceErrorText(error: unknown): string {
  const name = errorName(error);
  return name === 'NotAllowedError' || name === 'SecurityError'
    ? PERMISSION_DENIED_TEXT
    : DEVICE_FAILED_TEXT;
}

/** Whether the user turned a request down (a cancelled screen picker shows nothing). */
export function isRefusal(error: unknown): boolean {
  return errorName(error) === 'NotAllowedError';
}

/**
 * Opens the microphone, and the default camera when `mediaType` is "video". A stored
 * microphone is an exact requirement; when it is gone, the default one is used instead of
 * failing every call.
 */
export async function openCallDevices(
  devices: MediaDevicesLike | null,
  mediaType: CallMediaType,
): Promise<MediaStream> {
  if (!devices) throw new DOMException('no media devices', 'NotFoundError');
  const video = mediaType === 'video';
  const stored = storedInputDeviceId();
  if (stored !== null) {
    try {
      return await devices.getUserMedia({ audio: { deviceId: { exact: stored } }, video });
    } catch (error) {
      const name = errorName(error);
      if (name !== 'OverconstrainedError' && name !== 'NotFoundError') throw error;
      log.warn('stored microphone not available — using the default');
    }
  }
  return devices.getUserMedia({ audio: true, video });
}

/** The default camera alone. */
export async function openCamera(devices: MediaDevicesLike | null): Promise<MediaStreamTrack> {
  if (!devices) throw new DOMException('no media devices', 'NotFoundError');
  const stream = await devices.getUserMedia({ video: true, audio: false });
  const [track, ...others] = stream.getVideoTracks();
  for (const other of [...others, ...stream.getAudioTracks()]) other.stop();
  if (!track) throw new DOMException('no camera track', 'NotFoundError');
  return track;
}

/** A screen capture's video track; any other track it brings is stopped. */
export async function openScreen(devices: MediaDevicesLike | null): Promise<MediaStreamTrack> {
  if (!devices) throw new DOMException('no media devices', 'NotFoundError');
  const stream = await devices.getDisplayMedia({ video: true, audio: false });
  const [track, ...others] = stream.getVideoTracks();
  for (const other of [...others, ...stream.getAudioTracks()]) other.stop();
  if (!track) throw new DOMException('no screen track', 'NotFoundError');
  return track;
}

export interface AudioDeviceLists {
  readonly inputs: readonly MediaDeviceInfo[];
  readonly outputs: readonly MediaDeviceInfo[];
}

/**
 * The audio inputs and outputs. The microphone is opened once first (and stopped), since
 * the system names devices only to a page that was granted one; any failure gives two
 * empty lists.
 */
export async function listAudioDevices(
  devices: MediaDevicesLike | null = systemMediaDevices(),
): Promise<AudioDeviceLists> {
  if (!devices) return { inputs: [], outputs: [] };
  try {
    const probe = await devices.getUserMedia({ audio: true });
    for (const track of probe.getTracks()) track.stop();
    const all = await devices.enumerateDevices();
    return {
      inputs: all.filter((device) => device.kind === 'audioinput'),
      outputs: all.filter((device) => device.kind === 'audiooutput'),
    };
  } catch {
    return { inputs: [], outputs: [] };
  }
}
