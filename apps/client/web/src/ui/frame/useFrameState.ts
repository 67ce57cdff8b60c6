import { useEffect, useMemo, useReducer, useState } from 'react';
import { frameReducer, initialFrameState, NARROW_SCREEN_PX, storeSidebarOpen } from './frameState';

function isNarrow(): boolean {
  return typeof window !== 'undefined' && window.innerWidth < NARROW_SCREEN_PX;
}

/** The frame's state and its actions; the sidebar's open state is kept in local storage. */
export function useFrameState() {
  const [state, dispatch] = useReducer(frameReducer, undefined, initialFrameState);
  const [narrow, setNarrow] = useState(isNarrow);

  useEffect(() => {
    const onResize = () => setNarrow(isNarrow());
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  useEffect(() => storeSidebarOpen(state.sidebarOpen), [state.sidebarOpen]);

  const actions = useMemo(
    () => ({
      selectPeer: (peerId: string) => dispatch({ type: 'select-peer', peerId, narrow: isNarrow() }),
      selectNode: (url: string) => dispatch({ type: 'select-node', url, narrow: isNarrow() }),
      toggleSettings: () => dispatch({ type: 'toggle-settings', narrow: isNarrow() }),
      closeSettings: () => dispatch({ type: 'close-settings' }),
      closeConversation: () => dispatch({ type: 'close-conversation' }),
      closeNode: () => dispatch({ type: 'close-node' }),
      openSidebar: () => dispatch({ type: 'set-sidebar', open: true }),
      closeSidebar: () => dispatch({ type: 'set-sidebar', open: false }),
    }),
    [],
  );
  return { state, narrow, actions };
}

export type FrameActions = ReturnType<typeof useFrameState>['actions'];
