import { beforeEach, describe, expect, it, vi } from 'vitest';
import { AUDIO_INPUT_KEY, AUDIO_OUTPUT_KEY } from '../lib/storageKeys';
import { FakeDevices } from '../test/fakeMedia';
import {
  listAudioDevices,
  openCallDevices,
  storedInputDeviceId,
  storedOutputDeviceId,
  storeInputDeviceId,
  storeOutputDeviceId,
} from './callDevices';

describe('call devices', () => {
  beforeEach(() => {
    window.localStorage.clear();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  it('lists audio inputs and outputs after opening and stopping the microphone once', async () => {
    const devices = new FakeDevices();
    const lists = await listAudioDevices(devices.asDevices());
    expect(devices.getUserMedia).toHaveBeenCalledWith({ audio: true });
    expect(devices.live()).toEqual([]);
    expect(lists.inputs.map((d) => d.deviceId)).toEqual(['usb-mic']);
    expect(lists.outputs.map((d) => d.deviceId)).toEqual(['speaker']);
  });

  it.each([
    ['the microphone is refused', (d: FakeDevices) => d.fail('NotAllowedError')],
    [
      'the listing fails',
      (d: FakeDevices) => d.enumerateDevices.mockRejectedValueOnce(new Error('gone')),
    ],
  ])('gives two empty lists when %s', async (_, breakIt) => {
    const devices = new FakeDevices();
    breakIt(devices);
    expect(await listAudioDevices(devices.asDevices())).toEqual({ inputs: [], outputs: [] });
    expect(await listAudioDevices(null)).toEqual({ inputs: [], outputs: [] });
  });

  it('stores the two choices, an empty one removing its key', () => {
    storeInputDeviceId('usb-mic');
    storeOutputDeviceId('speaker');
    expect([storedInputDeviceId(), storedOutputDeviceId()]).toEqual(['usb-mic', 'speaker']);
    expect(window.localStorage.getItem(AUDIO_INPUT_KEY)).toBe('usb-mic');
    storeInputDeviceId('');
    storeOutputDeviceId('');
    expect(window.localStorage.getItem(AUDIO_INPUT_KEY)).toBeNull();
    expect(window.localStorage.getItem(AUDIO_OUTPUT_KEY)).toBeNull();
    expect([storedInputDeviceId(), storedOutputDeviceId()]).toEqual([null, null]);
  });

  it('asks for the stored microphone exactly, and any one without a choice', async () => {
    const devices = new FakeDevices();
    await openCallDevices(devices.asDevices(), 'video');
    expect(devices.getUserMedia).toHaveBeenLastCalledWith({ audio: true, video: true });
    storeInputDeviceId('usb-mic');
    await openCallDevices(devices.asDevices(), 'audio');
    expect(devices.getUserMedia).toHaveBeenLastCalledWith({
      audio: { deviceId: { exact: 'usb-mic' } },
      video: false,
    });
  });

  it('does not fall back when the stored microphone is refused rather than gone', async () => {
    const devices = new FakeDevices();
    storeInputDeviceId('usb-mic');
    devices.fail('NotAllowedError');
    await expect(openCallDevices(devices.asDevices(), 'audio')).rejects.toMatchObject({
      name: 'NotAllowedError',
    });
    expect(devices.getUserMedia).toHaveBeenCalledTimes(1);
  });
});
