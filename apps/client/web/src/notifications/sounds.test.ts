import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SOUND_CHOICE_KEY, SOUNDS_KEY } from '../lib/storageKeys';
import { FakeAudio } from '../test/fakeNotification';
import { getSoundChoice } from './notificationSettings';
import {
  chooseSound,
  playMessageSound,
  preloadSound,
  previewSound,
  resetSoundsForTest,
} from './sounds';

/** The one audio element made so far, loaded. */
function loadedSound(): FakeAudio {
  const [audio] = FakeAudio.made;
  if (!audio) throw new Error('no sound was loaded');
  audio.loaded();
  return audio;
}

describe('message sound', () => {
  let hasFocus: ReturnType<typeof vi.spyOn>;
  let warn: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    vi.useFakeTimers({ now: 1_000_000 });
    FakeAudio.install();
    resetSoundsForTest();
    hasFocus = vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    vi.spyOn(console, 'log').mockImplementation(() => {});
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it.each([
    // window focused, stored switch, file loaded, played
    [false, null, true, true],
    [false, 'anything', true, true],
    [false, 'false', true, false],
    [true, null, true, false],
    [false, null, false, false],
  ] as const)('focused %s, switch %s, loaded %s: plays %s', (focused, stored, loaded, played) => {
    hasFocus.mockReturnValue(focused);
    if (stored !== null) localStorage.setItem(SOUNDS_KEY, stored);
    preloadSound();
    const audio = FakeAudio.made[0];
    if (loaded) audio?.loaded();
    if (audio) audio.currentTime = 0.3;
    playMessageSound();
    expect(audio?.play).toHaveBeenCalledTimes(played ? 1 : 0);
    if (played) expect(audio?.currentTime).toBe(0);
  });

  it('loads the stored choice at half volume, and an unknown choice as the pager', () => {
    localStorage.setItem(SOUND_CHOICE_KEY, 'aim');
    preloadSound();
    localStorage.setItem(SOUND_CHOICE_KEY, 'klaxon');
    preloadSound();
    expect(FakeAudio.made.map((audio) => [audio.src, audio.volume])).toEqual([
      ['/sounds/aim.mp3', 0.5],
      ['/sounds/pager.mp3', 0.5],
    ]);
    expect(getSoundChoice()).toBe('pager');
  });

  it('plays at most once a second through a flood', () => {
    preloadSound();
    const audio = loadedSound();
    for (let i = 0; i < 5; i += 1) {
      playMessageSound();
      vi.advanceTimersByTime(100);
    }
    expect(audio.play).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(500);
    playMessageSound();
    expect(audio.play).toHaveBeenCalledTimes(2);
  });

  it('ignores a playback that fails', async () => {
    preloadSound();
    const audio = loadedSound();
    audio.play.mockReturnValueOnce(Promise.reject(new Error('blocked')));
    expect(() => playMessageSound()).not.toThrow();
    await vi.runAllTimersAsync();
  });

  it('logs a file that does not load, and plays nothing', () => {
    preloadSound('steam');
    FakeAudio.made[0]?.failed();
    playMessageSound();
    expect(warn).toHaveBeenCalledWith('[dev]', 'notification sound not available: steam');
    expect(FakeAudio.made[0]?.play).not.toHaveBeenCalled();
  });

  it('logs an environment without audio', () => {
    vi.stubGlobal('Audio', undefined);
    preloadSound();
    playMessageSound();
    expect(console.log).toHaveBeenCalledWith('[dev]', 'audio not supported in this environment');
  });

  describe('choosing', () => {
    it('stores the choice and plays nothing until the new file has loaded, then plays it', () => {
      preloadSound();
      const pager = loadedSound();
      chooseSound('discord');
      expect(localStorage.getItem(SOUND_CHOICE_KEY)).toBe('discord');
      const discord = FakeAudio.made[1];
      playMessageSound();
      expect(pager.play).not.toHaveBeenCalled();
      discord?.loaded();
      vi.advanceTimersByTime(1000);
      playMessageSound();
      expect(discord?.play).toHaveBeenCalledOnce();
      expect(discord?.src).toBe('/sounds/discord.mp3');
    });

    it('keeps the newest choice when an older file finishes loading after it', () => {
      chooseSound('icq');
      chooseSound('aol-mail');
      const [icq, aol] = FakeAudio.made;
      aol?.loaded();
      icq?.loaded();
      playMessageSound();
      expect(aol?.play).toHaveBeenCalledOnce();
      expect(icq?.play).not.toHaveBeenCalled();
    });

    it('refuses an unknown name and keeps the stored choice', () => {
      chooseSound('aim');
      chooseSound('../secret');
      expect(getSoundChoice()).toBe('aim');
      expect(FakeAudio.made).toHaveLength(1);
    });

    it('previews by name in a new element at half volume, even while focused', () => {
      hasFocus.mockReturnValue(true);
      previewSound('msn-messenger');
      const [preview] = FakeAudio.made;
      expect(preview?.src).toBe('/sounds/msn-messenger.mp3');
      expect(preview?.volume).toBe(0.5);
      expect(preview?.play).toHaveBeenCalledOnce();
    });
  });
});
