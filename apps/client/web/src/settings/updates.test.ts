import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../lib/bridge';
import { coreFails, deferred } from '../test/fakeCore';
import { callsOf, fakeUpdater, release } from '../test/fakeUpdater';
import { UPDATE_CHECK_INTERVAL_MS } from './updateChecks';
import { STATUS_POLL_MS } from './updateStatusPoll';

const CHECK = 'plugin:updater|check';
const INSTALL = 'plugin:updater|download_and_install';
const STATUS = 'plugin:updater|status';
const RESTART = 'plugin:process|restart';

describe('updates', () => {
  let logs: { info: string[][]; warn: string[][]; error: string[][] };

  beforeEach(() => {
    vi.useFakeTimers();
    logs = { info: [], warn: [], error: [] };
    vi.spyOn(console, 'log').mockImplementation((...v: string[]) => logs.info.push(v));
    vi.spyOn(console, 'warn').mockImplementation((...v: string[]) => logs.warn.push(v));
    vi.spyOn(console, 'error').mockImplementation((...v: string[]) => logs.error.push(v));
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    setTransport(null);
  });

  describe('the periodic check', () => {
    it('checks at once, then every minute, and not after it is stopped', async () => {
      const { core, updates } = fakeUpdater();
      const stop = updates.startChecks();
      await vi.advanceTimersByTimeAsync(0);
      expect(callsOf(core, CHECK)).toBe(1);
      await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS - 1);
      expect(callsOf(core, CHECK)).toBe(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(callsOf(core, CHECK)).toBe(2);
      stop();
      await vi.advanceTimersByTimeAsync(5 * UPDATE_CHECK_INTERVAL_MS);
      expect(callsOf(core, CHECK)).toBe(2);
    });

    it('keeps a found release and logs it; a failed check later changes nothing', async () => {
      const { core, updates } = fakeUpdater();
      core.answer(CHECK, release('1.2.0'));
      updates.startChecks();
      await vi.advanceTimersByTimeAsync(0);
      const found = updates.store.getSnapshot();
      expect(found.version).toBe('1.2.0');
      expect(logs.info).toContainEqual(['[app]', 'update available:', '1.2.0']);

      core.answer(CHECK, coreFails('network unreachable'));
      await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS);
      expect(updates.store.getSnapshot()).toBe(found);
      expect(updates.store.handle?.version).toBe('1.2.0');
      expect(logs.warn).toContainEqual(['[app]', 'update check failed', 'network unreachable']);
    });

    it('does not ask again while a check is still unanswered', async () => {
      const { core, updates } = fakeUpdater();
      const slow = deferred<null>();
      core.answer(CHECK, () => slow.promise);
      updates.startChecks();
      await vi.advanceTimersByTimeAsync(3 * UPDATE_CHECK_INTERVAL_MS);
      expect(callsOf(core, CHECK)).toBe(1);
      slow.resolve(null);
      await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS);
      expect(callsOf(core, CHECK)).toBe(2);
    });
  });

  it.each([
    ['the same version', '1.2.0', true],
    ['another version', '1.3.0', false],
  ])('a dismissal stands when a check finds %s again: %s', async (_, next, dismissed) => {
    const { core, updates } = fakeUpdater();
    core.answer(CHECK, release('1.2.0'));
    await updates.checkNow();
    updates.dismiss();
    expect(updates.store.getSnapshot().dismissed).toBe(true);
    core.answer(CHECK, release(next));
    updates.startChecks();
    await vi.advanceTimersByTimeAsync(0);
    expect(updates.store.getSnapshot()).toMatchObject({ version: next, dismissed });
  });

  describe('the manual check', () => {
    it.each([
      ['finds nothing', null, { state: 'up-to-date' }, null],
      ['fails without network', coreFails('error sending request'), null, null],
      ['finds a release', release('2.0.0'), { state: 'none' }, '2.0.0'],
    ])('%s', async (_, answer, manual, version) => {
      const { core, updates } = fakeUpdater();
      core.answer(CHECK, answer);
      const done = updates.checkNow();
      expect(updates.store.getSnapshot().manual).toEqual({ state: 'checking' });
      await done;
      expect(updates.store.getSnapshot()).toMatchObject({
        version,
        manual: manual ?? { state: 'failed', error: 'error sending request' },
      });
    });
  });

  describe('installing', () => {
    async function withRelease() {
      const fixture = fakeUpdater();
      fixture.core.answer(CHECK, release('1.2.0'));
      await fixture.updates.checkNow();
      return fixture;
    }

    it('does nothing without a release', async () => {
      const { core, updates } = fakeUpdater();
      await updates.install();
      expect(core.commands).not.toContain(INSTALL);
      expect(updates.store.getSnapshot().installing).toBe(false);
    });

    it('installs the found version, publishes progress while it runs, then restarts', async () => {
      const { core, updates } = await withRelease();
      const installed = deferred<null>();
      core.answer(INSTALL, () => installed.promise);
      core.answer(STATUS, { phase: 'downloading', downloaded: 42, total: 100 });
      const done = updates.install();
      expect(updates.store.getSnapshot()).toMatchObject({ installing: true, progress: null });
      await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
      expect(updates.store.getSnapshot().progress).toEqual({ downloaded: 42, total: 100 });
      expect(core.commands).not.toContain(RESTART);

      installed.resolve(null);
      await done;
      expect(core.calls.find((call) => call.command === INSTALL)?.args).toEqual({
        version: '1.2.0',
      });
      expect(core.commands.at(-1)).toBe(RESTART);
      const polls = callsOf(core, STATUS);
      await vi.advanceTimersByTimeAsync(10 * STATUS_POLL_MS);
      expect(callsOf(core, STATUS)).toBe(polls);
    });

    it('treats a host without progress reports as no figure yet', async () => {
      const { core, updates } = await withRelease();
      const installed = deferred<null>();
      core.answer(INSTALL, () => installed.promise);
      const done = updates.install();
      await vi.advanceTimersByTimeAsync(4 * STATUS_POLL_MS);
      expect(callsOf(core, STATUS)).toBeGreaterThanOrEqual(2);
      expect(updates.store.getSnapshot()).toMatchObject({ installing: true, progress: null });
      installed.resolve(null);
      await done;
      expect(core.commands).toContain(RESTART);
      expect(logs.error).toEqual([]);
    });

    it('keeps the installed release out of the offer when the restart answers nothing', async () => {
      const { core, updates } = await withRelease();
      core.answer(RESTART, () => Promise.reject(new Error('connection to the core was lost')));
      await updates.install();
      expect(logs.error).toEqual([]);
      expect(logs.warn).toEqual([
        ['[app]', 'restart after the update failed:', 'connection to the core was lost'],
      ]);
      expect(updates.store.getSnapshot().installing).toBe(true);
    });

    it('on failure logs it, stops asking for progress and offers the release again', async () => {
      const { core, updates } = await withRelease();
      core.answer(STATUS, { phase: 'downloading', downloaded: 10, total: 100 });
      const refused = deferred<null>();
      core.answer(INSTALL, () => refused.promise);
      const done = updates.install();
      await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
      refused.reject(new Error('signature does not match'));
      await done;
      expect(logs.error).toEqual([['[app]', 'update install failed:', 'signature does not match']]);
      expect(updates.store.getSnapshot()).toMatchObject({
        version: '1.2.0',
        installing: false,
        progress: null,
      });
      expect(core.commands).not.toContain(RESTART);
      const polls = callsOf(core, STATUS);
      await vi.advanceTimersByTimeAsync(10 * STATUS_POLL_MS);
      expect(callsOf(core, STATUS)).toBe(polls);
    });
  });
});
