import { describe, expect, it } from 'vitest';
import { frameReducer, initialFrameState, type FrameState } from './frameState';

const OPEN: FrameState = {
  selectedId: null,
  selectedNode: 'ws://a',
  settingsOpen: true,
  sidebarOpen: true,
};

describe('frameReducer', () => {
  it.each([
    [
      'selecting a peer clears the node and the settings',
      { type: 'select-peer', peerId: 'p', narrow: false } as const,
      { selectedId: 'p', selectedNode: null, settingsOpen: false, sidebarOpen: true },
    ],
    [
      'selecting a peer on a narrow screen closes the sidebar',
      { type: 'select-peer', peerId: 'p', narrow: true } as const,
      { selectedId: 'p', selectedNode: null, settingsOpen: false, sidebarOpen: false },
    ],
    [
      'selecting a node clears the selected ID',
      { type: 'select-node', url: 'ws://b', narrow: true } as const,
      { selectedId: null, selectedNode: 'ws://b', settingsOpen: false, sidebarOpen: false },
    ],
  ])('%s', (_case, action, expected) => {
    expect(frameReducer({ ...OPEN, selectedId: 'x' }, action)).toEqual(expected);
  });

  it('opening the settings clears both selections; a second press closes them', () => {
    const closed = { ...OPEN, settingsOpen: false, selectedId: 'p' };
    const opened = frameReducer(closed, { type: 'toggle-settings', narrow: false });
    expect(opened).toEqual({ ...closed, selectedId: null, selectedNode: null, settingsOpen: true });
    expect(frameReducer(opened, { type: 'toggle-settings', narrow: false }).settingsOpen).toBe(
      false,
    );
  });
});

describe('initialFrameState', () => {
  it.each([
    [null, true],
    ['false', false],
    ['true', true],
    ['garbage', true],
  ])('stored sidebar value %j opens the sidebar: %s', (stored, open) => {
    if (stored !== null) window.localStorage.setItem('kelvoran:sidebar', stored);
    expect(initialFrameState().sidebarOpen).toBe(open);
  });
});
