// The hosts' updater and process plug-ins behind a fake core: no release, no progress figure
// (the command unknown, as on the headless host), installs and restarts that succeed.

import type { UpdateInfo } from '../lib/bridge';
import { createUpdates, type Updates } from '../settings/updates';
import { FakeCore } from './fakeCore';

export function release(version: string): UpdateInfo {
  return { version, currentVersion: '0.6.8', date: '2025-01-01T00:00:00Z', body: 'notes' };
}

export function fakeUpdater(): { core: FakeCore; updates: Updates } {
  const core = new FakeCore({
    'plugin:updater|check': null,
    'plugin:updater|download_and_install': null,
    'plugin:process|restart': null,
  });
  return { core, updates: createUpdates() };
}

/** How often the fake core was asked `command`. */
export function callsOf(core: FakeCore, command: string): number {
  return core.commands.filter((name) => name === command).length;
}
