// What the frame shows: the selection, the settings and the sidebar. The rules tie them
// together: one selection at a time, and on a narrow screen every choice closes the sidebar.

import { readLocal, writeLocal } from '../../lib/localStore';
import { SIDEBAR_KEY } from '../../lib/storageKeys';

/** Below this width the sidebar covers the whole window when open. */
export const NARROW_SCREEN_PX = 640;

export interface FrameState {
  /** A peer ID (or, later, a group ID). */
  readonly selectedId: string | null;
  /** A discovery server URL. */
  readonly selectedNode: string | null;
  readonly settingsOpen: boolean;
  readonly sidebarOpen: boolean;
}

export type FrameAction =
  | { type: 'select-peer'; peerId: string; narrow: boolean }
  | { type: 'select-node'; url: string; narrow: boolean }
  | { type: 'toggle-settings'; narrow: boolean }
  | { type: 'close-settings' }
  | { type: 'close-conversation' }
  | { type: 'close-node' }
  | { type: 'set-sidebar'; open: boolean };

export function frameReducer(state: FrameState, action: FrameAction): FrameState {
  const closeOnNarrow = (narrow: boolean) => (narrow ? false : state.sidebarOpen);
  switch (action.type) {
    case 'select-peer':
      return {
        selectedId: action.peerId,
        selectedNode: null,
        settingsOpen: false,
        sidebarOpen: closeOnNarrow(action.narrow),
      };
    case 'select-node':
      return {
        selectedId: null,
        selectedNode: action.url,
        settingsOpen: false,
        sidebarOpen: closeOnNarrow(action.narrow),
      };
    case 'toggle-settings':
      return state.settingsOpen
        ? { ...state, settingsOpen: false }
        : {
            selectedId: null,
            selectedNode: null,
            settingsOpen: true,
            sidebarOpen: closeOnNarrow(action.narrow),
          };
    case 'close-settings':
      return { ...state, settingsOpen: false };
    case 'close-conversation':
      return { ...state, selectedId: null };
    case 'close-node':
      return { ...state, selectedNode: null };
    case 'set-sidebar':
      return { ...state, sidebarOpen: action.open };
  }
}

/** Open unless the stored value is "false" (also open when storage cannot be read). */
export function readSidebarOpen(): boolean {
  return readLocal(SIDEBAR_KEY) !== 'false';
}

export function storeSidebarOpen(open: boolean): void {
  writeLocal(SIDEBAR_KEY, String(open));
}

export function initialFrameState(): FrameState {
  return {
    selectedId: null,
    selectedNode: null,
    settingsOpen: false,
    sidebarOpen: readSidebarOpen(),
  };
}
