import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { AUDIO_INPUT_KEY, AUDIO_OUTPUT_KEY } from '../../lib/storageKeys';
import { AudioDevicesSection } from './AudioDevicesSection';

function device(kind: MediaDeviceKind, deviceId: string, label: string): MediaDeviceInfo {
  return { kind, deviceId, label, groupId: 'g', toJSON: () => ({}) };
}

const lists = {
  inputs: [device('audioinput', 'mic-one-0123', 'USB Mic'), device('audioinput', 'abcdefgh99', '')],
  outputs: [device('audiooutput', 'spk-7', 'Headphones')],
};

async function loaded() {
  const listDevices = vi.fn(() => Promise.resolve(lists));
  const user = userEvent.setup();
  render(<AudioDevicesSection listDevices={listDevices} />);
  expect(listDevices).not.toHaveBeenCalled();
  await user.click(screen.getByRole('button', { name: 'Load audio devices' }));
  return user;
}

function optionTexts(select: HTMLElement) {
  return [...(select as HTMLSelectElement).options].map((o) => o.textContent);
}

describe('AudioDevicesSection', () => {
  it('lists the devices only once asked, unnamed ones by the start of their ID', async () => {
    await loaded();
    expect(optionTexts(await screen.findByLabelText('Microphone'))).toEqual([
      'System default',
      'USB Mic',
      'Microphone (abcdefgh)',
    ]);
    expect(optionTexts(screen.getByLabelText('Speaker'))).toEqual(['System default', 'Headphones']);
  });

  it.each([
    ['Microphone', AUDIO_INPUT_KEY, 'mic-one-0123'],
    ['Speaker', AUDIO_OUTPUT_KEY, 'spk-7'],
  ])(
    '%s: a device is stored at once and "System default" removes the key',
    async (label, key, id) => {
      const user = await loaded();
      const select = await screen.findByLabelText(label);
      await user.selectOptions(select, id);
      expect(localStorage.getItem(key)).toBe(id);
      await user.selectOptions(select, 'System default');
      expect(localStorage.getItem(key)).toBeNull();
    },
  );

  it('starts each selection at the stored choice', async () => {
    localStorage.setItem(AUDIO_OUTPUT_KEY, 'spk-7');
    await loaded();
    expect(((await screen.findByLabelText('Speaker')) as HTMLSelectElement).value).toBe('spk-7');
    expect((screen.getByLabelText('Microphone') as HTMLSelectElement).value).toBe('');
  });
});
