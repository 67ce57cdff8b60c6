import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../lib/bridge';
import { resetRouter } from '../../lib/router';
import { App } from '../App';
import { currentSession } from '../session';
import { coreFails, deferred, FakeCore } from '../../test/fakeCore';
import { decideRoute } from './gate';

describe('decideRoute', () => {
  it.each([
    [[false, true, true], { to: 'setup' }, ['hasIdentity']],
    [[true, true, false], { to: 'unlock', migrate: true }, ['hasIdentity', 'needsMigration']],
    [
      [true, false, false],
      { to: 'unlock', migrate: false },
      ['hasIdentity', 'needsMigration', 'isUnlocked'],
    ],
    [[true, false, true], { to: 'frame' }, ['hasIdentity', 'needsMigration', 'isUnlocked']],
  ])('answers %j with %j after asking %j', async ([has, needs, unlocked], decision, asked) => {
    const order: string[] = [];
    const question = (name: string, answer: boolean | undefined) => async () => {
      order.push(name);
      return answer === true;
    };
    const result = await decideRoute({
      hasIdentity: question('hasIdentity', has),
      needsMigration: question('needsMigration', needs),
      isUnlocked: question('isUnlocked', unlocked),
    });
    expect(result).toEqual(decision);
    expect(order).toEqual(asked);
  });
});

describe('route gate at "/"', () => {
  beforeEach(() => {
    window.history.replaceState(null, '', '/');
    resetRouter();
    vi.stubGlobal('fetch', () => new Promise(() => {}));
  });

  afterEach(() => {
    setTransport(null);
    vi.unstubAllGlobals();
  });

  it.each([
    ['no identity', { has_identity: false }, '/setup', null, 'Enter'],
    [
      'an identity to migrate',
      { has_identity: true, needs_migration: true, has_stored_username: false },
      '/unlock',
      { migrate: true },
      'Encrypt & Unlock',
    ],
    [
      'a locked identity',
      { has_identity: true, needs_migration: false, is_unlocked: false, has_stored_username: true },
      '/unlock',
      null,
      'Unlock',
    ],
  ])('with %s replaces "/" by %s', async (_name, answers, path, state, button) => {
    new FakeCore(answers);
    const entries = window.history.length;
    render(<App />);
    expect(await screen.findByRole('button', { name: button })).toBeTruthy();
    expect(window.location.pathname).toBe(path);
    expect(window.history.state).toEqual(state);
    expect(window.history.length).toBe(entries);
  });

  it('draws nothing while deciding, then the frame once unlocked', async () => {
    const unlocked = deferred<boolean>();
    new FakeCore({
      has_identity: true,
      needs_migration: false,
      is_unlocked: () => unlocked.promise,
    });
    const { container } = render(<App />);
    await Promise.resolve();
    expect(container.innerHTML).toBe('');
    unlocked.resolve(true);
    expect(await screen.findByTestId('frame')).toBeTruthy();
    expect(window.location.pathname).toBe('/');
  });

  it('starts the network side once unlocked and stops it when the frame goes', async () => {
    const core = new FakeCore({
      has_identity: true,
      needs_migration: false,
      is_unlocked: true,
      db_get_contacts: [],
      get_identity_info: coreFails('No identity loaded'),
    });
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const { unmount } = render(<App />);
    expect(await screen.findByTestId('frame')).toBeTruthy();
    expect(currentSession()).not.toBeNull();
    await waitFor(() => expect(core.commands).toContain('get_identity_info'));
    unmount();
    expect(currentSession()).toBeNull();
  });

  it('shows the failure with "try again", which asks again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const core = new FakeCore({ has_identity: coreFails('database lock failed: poisoned lock') });
    render(<App />);
    expect(await screen.findByText('database lock failed: poisoned lock')).toBeTruthy();
    core.answer('has_identity', false);
    await userEvent.setup().click(screen.getByRole('button', { name: 'try again' }));
    await waitFor(() => expect(window.location.pathname).toBe('/setup'));
    expect(core.commands).toEqual(['has_identity', 'has_identity']);
  });

  it('leads from a finished set-up back through the gate into the frame', async () => {
    const core = new FakeCore({ has_identity: false, setup_identity: null });
    const user = userEvent.setup();
    render(<App />);
    await user.click(await screen.findByRole('button', { name: 'Enter' }));
    await user.type(screen.getByLabelText('Username'), 'alice');
    await user.type(screen.getByLabelText('Password (min 8 characters)'), 'Tr0ub4dor&3x');
    await user.type(screen.getByLabelText('Confirm password'), 'Tr0ub4dor&3x');
    core.answer('has_identity', true).answer('needs_migration', false).answer('is_unlocked', true);
    await user.click(screen.getByRole('button', { name: 'Create Identity' }));
    expect(await screen.findByTestId('frame')).toBeTruthy();
    expect(window.location.pathname).toBe('/');
  });

  it('sends an unknown path to the gate', async () => {
    window.history.replaceState(null, '', '/nowhere');
    resetRouter();
    new FakeCore({ has_identity: false });
    render(<App />);
    await waitFor(() => expect(window.location.pathname).toBe('/setup'));
  });
});
