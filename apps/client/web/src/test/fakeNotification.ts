// Stand-ins for the page's Notification and Audio interfaces, installed on the global object.

import { vi } from 'vitest';

export class FakeNotification {
  static permission: NotificationPermission = 'granted';
  /** What the page's own request answers; it also becomes the permission. */
  static answer: NotificationPermission = 'granted';
  static requestPermission = vi.fn(async () => {
    FakeNotification.permission = FakeNotification.answer;
    return FakeNotification.answer;
  });
  static shown: FakeNotification[] = [];
  /** The next this many constructions throw, as a platform that refuses to show does. */
  static failures = 0;

  onclick: (() => void) | null = null;
  closed = false;

  constructor(
    readonly title: string,
    readonly options: NotificationOptions = {},
  ) {
    if (FakeNotification.failures > 0) {
      FakeNotification.failures -= 1;
      throw new Error('notification refused');
    }
    FakeNotification.shown.push(this);
  }

  close(): void {
    this.closed = true;
  }

  /** Installs a fresh fake with the given permission state. */
  static install(permission: NotificationPermission = 'granted'): typeof FakeNotification {
    FakeNotification.permission = permission;
    FakeNotification.answer = 'granted';
    FakeNotification.requestPermission.mockClear();
    FakeNotification.shown = [];
    FakeNotification.failures = 0;
    vi.stubGlobal('Notification', FakeNotification);
    return FakeNotification;
  }
}

export class FakeAudio extends EventTarget {
  static made: FakeAudio[] = [];

  volume = 1;
  currentTime = 0;
  readonly play = vi.fn(() => Promise.resolve());

  constructor(readonly src: string) {
    super();
    FakeAudio.made.push(this);
  }

  loaded(): void {
    this.dispatchEvent(new Event('canplaythrough'));
  }

  failed(): void {
    this.dispatchEvent(new Event('error'));
  }

  static install(): typeof FakeAudio {
    FakeAudio.made = [];
    vi.stubGlobal('Audio', FakeAudio);
    return FakeAudio;
  }
}
