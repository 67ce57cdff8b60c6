import { useCallback, useEffect, useRef, useState } from 'react';
import { APP_VERSION } from '../../config';
import {
  CONTACT_REQUESTS_TAG,
  setNotificationNavigator,
} from '../../notifications/notificationTarget';
import { FrameCalls } from '../calls/FrameCalls';
import { CallAudio } from '../calls/RemoteAudio';
import { DirectConversationContainer } from '../conversation/DirectConversationContainer';
import { GroupConversationContainer } from '../conversation/GroupConversationContainer';
import { AddContactDialog } from '../dialogs/AddContactDialog';
import { useNetworkState } from '../hooks/useNetworkState';
import { useStore } from '../hooks/useStore';
import { NodeInfoContainer } from '../node/NodeInfoContainer';
import { useAppSession } from '../session/AppSessionContext';
import { SettingsContainer } from '../settings/SettingsContainer';
import { SidebarContainer } from '../sidebar/SidebarContainer';
import { UpdateBannerContainer } from '../updates/UpdateBannerContainer';
import { useUpdateChecks } from '../updates/UpdatesContext';
import { GlobeView } from '../globe/GlobeView';
import { EmptyState } from './EmptyState';
import { FrameLayout } from './FrameLayout';
import { useFrameState } from './useFrameState';
import { settle } from '../common/settle';
import type { FoundHit } from '../../search/searchActions';
import type { JumpRequest } from '../conversation/MessageList';

/** A jump to a search hit, for the conversation it belongs to. */
type HitJump = JumpRequest & { readonly conversationId: string };

const isPeerId = (id: string) => /^[0-9a-f]{64}$/.test(id);

/** The application frame shown once the identity is unlocked. */
export function Frame() {
  const session = useAppSession();
  const network = useNetworkState(session.network);
  const { state, narrow, actions } = useFrameState();
  const [addingContact, setAddingContact] = useState(false);
  const [jump, setJump] = useState<HitJump | null>(null);
  const jumps = useRef(0);
  const selectedId = state.selectedId;
  // A hit from another conversation opens it first; the list then moves to the message.
  const chooseHit = useCallback(
    (hit: FoundHit) => {
      const conversationId = hit.conversation.id;
      if (conversationId !== selectedId) actions.selectPeer(conversationId);
      jumps.current += 1;
      setJump({ conversationId, messageId: hit.messageId, seq: jumps.current });
    },
    [actions, selectedId],
  );
  const jumpFor = (id: string) => (jump?.conversationId === id ? jump : null);
  // A group that goes away while selected gives way to the empty state.
  useStore(session.groups);
  // Releases are looked for while the frame is shown, and only then.
  useUpdateChecks();
  // A clicked notification opens its conversation, or the sidebar with the contact requests.
  useEffect(
    () =>
      setNotificationNavigator((tag) => {
        if (tag === CONTACT_REQUESTS_TAG) actions.openSidebar();
        else actions.selectPeer(tag);
      }),
    [actions],
  );

  let main;
  let shownPeerId: string | null = null;
  // On a narrow screen the open sidebar covers the main area and whatever it shows.
  const mainCovered = narrow && state.sidebarOpen;
  if (state.settingsOpen) {
    main = (
      <SettingsContainer
        sidebarOpen={state.sidebarOpen}
        onOpenSidebar={actions.openSidebar}
        onClose={actions.closeSettings}
      />
    );
  } else if (state.selectedNode !== null) {
    main = <NodeInfoContainer url={state.selectedNode} onClose={actions.closeNode} />;
  } else if (state.selectedId !== null && session.groups.hasGroup(state.selectedId)) {
    main = (
      <GroupConversationContainer
        groupId={state.selectedId}
        jump={jumpFor(state.selectedId)}
        sidebarOpen={state.sidebarOpen}
        onOpenSidebar={actions.openSidebar}
        onClose={actions.closeConversation}
      />
    );
  } else if (state.selectedId !== null && isPeerId(state.selectedId)) {
    shownPeerId = state.selectedId;
    main = (
      <DirectConversationContainer
        peerId={state.selectedId}
        jump={jumpFor(state.selectedId)}
        onChooseHit={chooseHit}
        sidebarOpen={state.sidebarOpen}
        onOpenSidebar={actions.openSidebar}
        onClose={actions.closeConversation}
      />
    );
  } else {
    main = (
      <EmptyState
        appVersion={APP_VERSION}
        nodeCount={network.topology ? network.topology.servers.length : null}
        sidebarOpen={state.sidebarOpen}
        onOpenSidebar={actions.openSidebar}
        globe={
          network.topology && network.identity ? (
            <GlobeView
              map={network.topology}
              ownPeerId={network.identity.public_key}
              onSelectPeer={actions.selectPeer}
              onSelectNode={actions.selectNode}
            />
          ) : null
        }
      />
    );
  }

  return (
    <>
      <FrameLayout
        sidebarOpen={state.sidebarOpen}
        narrow={narrow}
        sidebar={
          <SidebarContainer
            selectedId={state.selectedId}
            selectedNode={state.selectedNode}
            settingsOpen={state.settingsOpen}
            onAddContact={() => setAddingContact(true)}
            onCollapse={actions.closeSidebar}
            onSelectNode={actions.selectNode}
            onSelectContact={actions.selectPeer}
            onToggleSettings={actions.toggleSettings}
          />
        }
        main={main}
        above={
          <FrameCalls
            shownPeerId={mainCovered ? null : shownPeerId}
            onOpenConversation={actions.selectPeer}
          />
        }
      />
      <CallAudio />
      <UpdateBannerContainer />
      {addingContact && (
        <AddContactDialog
          onSend={(peerId) =>
            settle(session.actions.sendContactRequest(peerId), 'failed to send contact request:')
          }
          onClose={() => setAddingContact(false)}
        />
      )}
    </>
  );
}
