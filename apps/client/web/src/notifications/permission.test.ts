import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../lib/bridge';
import { coreFails, FakeCore } from '../test/fakeCore';
import { FakeNotification } from '../test/fakeNotification';
import { initNotificationPermission } from './permission';

const GRANTED_Q = 'plugin:notification|is_permission_granted';
const REQUEST = 'plugin:notification|request_permission';

describe('initNotificationPermission', () => {
  let warn: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  afterEach(() => {
    setTransport(null);
    vi.unstubAllGlobals();
  });

  it.each([
    ['asks nobody when the page already has permission', 'granted', true, [], false],
    [
      'asks the plug-in while the page is undecided, and stops at yes',
      'default',
      true,
      [GRANTED_Q],
      false,
    ],
    ['requests through the plug-in when it says no', 'default', false, [GRANTED_Q, REQUEST], false],
    ['requests again after the user refused', 'denied', true, [REQUEST], false],
    ['falls back to the page after the plug-in fails', 'default', 'fails', [GRANTED_Q], true],
  ] as const)('%s', async (_name, permission, pluginSays, commands, pageAsked) => {
    FakeNotification.install(permission);
    const core = new FakeCore({
      [GRANTED_Q]: pluginSays === 'fails' ? coreFails('no plug-in') : pluginSays,
      [REQUEST]: 'granted',
    });
    await initNotificationPermission();
    expect(core.commands).toEqual(commands);
    expect(FakeNotification.requestPermission).toHaveBeenCalledTimes(pageAsked ? 1 : 0);
    expect(warn.mock.calls.length).toBe(pageAsked ? 1 : 0);
    if (pageAsked) {
      expect(warn.mock.calls[0]?.slice(0, 2)).toEqual([
        '[app]',
        'failed to request notification permission',
      ]);
    }
  });

  it('logs a failing plug-in and stops where the page has no Notification interface', async () => {
    vi.stubGlobal('Notification', undefined);
    new FakeCore({ [GRANTED_Q]: coreFails('no plug-in') });
    await expect(initNotificationPermission()).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith(
      '[app]',
      'failed to request notification permission',
      expect.anything(),
    );
  });
});
