import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_TOKEN_KEY } from '../storageKeys';
import { FakeCore } from '../../test/fakeCore';
import {
  askDialog,
  checkForUpdate,
  confirmDialog,
  convertFileSrc,
  exitApp,
  invoke,
  isPermissionGranted,
  messageDialog,
  openDialog,
  openPath,
  relaunch,
  requestPermission,
  revealPath,
  saveDialog,
  selectTransport,
  setTransport,
} from './index';
import { takeBridgeToken } from './headlessToken';

describe('takeBridgeToken', () => {
  beforeEach(() => window.history.replaceState({ kept: 1 }, '', '/'));

  it('takes the token from the address, keeps it for the tab and removes the hash', () => {
    window.history.replaceState({ kept: 1 }, '', '/unlock?x=1#token=abc%2B123');
    expect(takeBridgeToken(window)).toBe('abc+123');
    expect(window.location.hash).toBe('');
    expect(window.location.pathname + window.location.search).toBe('/unlock?x=1');
    expect(window.history.state).toEqual({ kept: 1 });
    expect(window.sessionStorage.getItem(BRIDGE_TOKEN_KEY)).toBe('abc+123');

    // A reload (or a route change) no longer has the hash but keeps the token.
    window.history.replaceState(null, '', '/setup');
    expect(takeBridgeToken(window)).toBe('abc+123');
  });

  it('finds the token among other hash parameters, and answers null without one', () => {
    window.history.replaceState(null, '', '/#a=1&token=xyz');
    expect(takeBridgeToken(window)).toBe('xyz');
    window.sessionStorage.clear();
    window.history.replaceState(null, '', '/#tokens=xyz');
    expect(takeBridgeToken(window)).toBeNull();
  });
});

describe('selectTransport', () => {
  afterEach(() => {
    delete window.qt;
    setTransport(null);
    vi.unstubAllGlobals();
  });

  it("uses the desktop host's web channel when the page runs inside it", () => {
    window.qt = { webChannelTransport: {} };
    window.history.replaceState(null, '', '/#token=ignored');
    setTransport(selectTransport(window));
    expect(convertFileSrc('/tmp/a.png')).toBe('asset://localhost/%2Ftmp%2Fa.png');
    expect(window.location.hash).toBe('#token=ignored');
  });

  it("opens the headless host's WebSocket with the token from the address", () => {
    const opened: string[] = [];
    vi.stubGlobal(
      'WebSocket',
      class {
        constructor(url: string) {
          opened.push(url);
        }
      },
    );
    window.history.replaceState(null, '', '/#token=s3cret');
    setTransport(selectTransport(window));
    expect(opened).toEqual([`ws://${window.location.host}/ipc?token=s3cret`]);
    expect(convertFileSrc('/d/x')).toBe(`${window.location.origin}/asset/%2Fd%2Fx?token=s3cret`);
  });

  it('fails every call when there is neither host', async () => {
    window.history.replaceState(null, '', '/');
    setTransport(selectTransport(window));
    await expect(invoke('has_identity')).rejects.toThrow(/no connection to the core/);
  });
});

describe('plug-in helpers', () => {
  afterEach(() => setTransport(null));

  it.each([
    ['open', () => openDialog({ multiple: true }), 'plugin:dialog|open', { multiple: true }],
    [
      'save',
      () => saveDialog({ defaultPath: 'a.txt' }),
      'plugin:dialog|save',
      { defaultPath: 'a.txt' },
    ],
    [
      'message',
      () => messageDialog('Hi', { kind: 'error' }),
      'plugin:dialog|message',
      { message: 'Hi', kind: 'error' },
    ],
    ['ask', () => askDialog('Sure?'), 'plugin:dialog|ask', { message: 'Sure?' }],
    [
      'confirm',
      () => confirmDialog('Sure?', { title: 'T' }),
      'plugin:dialog|confirm',
      { message: 'Sure?', title: 'T' },
    ],
    [
      'permission check',
      () => isPermissionGranted(),
      'plugin:notification|is_permission_granted',
      {},
    ],
    ['permission request', () => requestPermission(), 'plugin:notification|request_permission', {}],
    ['exit', () => exitApp(3), 'plugin:process|exit', { code: 3 }],
    ['restart', () => relaunch(), 'plugin:process|restart', {}],
    ['update check', () => checkForUpdate(), 'plugin:updater|check', {}],
    ['open', () => openPath('/d/a.png'), 'plugin:opener|open_path', { path: '/d/a.png' }],
    ['reveal', () => revealPath('/d/a.png'), 'plugin:opener|reveal_path', { path: '/d/a.png' }],
  ])('%s goes through invoke as %s', async (_name, run, command, args) => {
    const core = new FakeCore({ [command]: null });
    await run();
    expect(core.calls).toEqual([{ command, args }]);
  });

  it('installs the update that the check found', async () => {
    const core = new FakeCore({
      'plugin:updater|check': { version: '0.7.0', currentVersion: '0.6.8' },
      'plugin:updater|download_and_install': null,
    });
    const update = await checkForUpdate();
    expect(update?.version).toBe('0.7.0');
    await update?.downloadAndInstall();
    expect(core.calls.at(-1)).toEqual({
      command: 'plugin:updater|download_and_install',
      args: { version: '0.7.0' },
    });
  });
});
