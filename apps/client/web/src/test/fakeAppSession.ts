// A session for the frame's containers without a network: the real stores, a network state
// the test sets, and recording fakes for every action.

import { vi } from 'vitest';
import { SyncStatus } from '../sync/syncStatus';
import { TransferStore } from '../files/transferStore';
import type { AppActions, AppSession } from '../ui/session/appSession';
import { ReadyFlag } from '../app/readyFlag';
import { ContactStore } from '../contacts/contactStore';
import { DisplayNameDirectory } from '../contacts/displayNameDirectory';
import { GroupStore } from '../groups/groupStore';
import { KeyTrustStore } from '../keys/keyTrustStore';
import { PeerKeyStore } from '../keys/peerKeyStore';
import { createSearchActions } from '../search/searchActions';
import { MessageStore } from '../messaging/messageStore';
import { RemotePresence } from '../messaging/presence';
import { TypingTracker } from '../messaging/typingTracker';
import type { NetworkService, NetworkState } from '../network/networkService';
import { FakeCore } from './fakeCore';
import { fakeCallController } from '../ui/calls/fakeCallController';

export const ME = 'a'.repeat(64);
export const BOB = 'b'.repeat(64);

export function fakeNetwork(state: Partial<NetworkState> = {}) {
  let current: NetworkState = {
    connected: true,
    reconnectAttempt: 0,
    hopping: false,
    identity: { public_key: ME, fingerprint: 'aaaa', display_name: 'alice' },
    connectedPeerIds: new Set(),
    reconnectingPeerIds: new Set(),
    topology: null,
    connectedServerUrl: '',
    peerVersions: new Map(),
    ownDevicesOnline: 0,
    ...state,
  };
  const listeners = new Set<() => void>();
  const network = {
    getState: () => current,
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    switchNode: vi.fn(),
  };
  const set = (patch: Partial<NetworkState>) => {
    current = { ...current, ...patch };
    for (const listener of listeners) listener();
  };
  return { network: network as unknown as NetworkService, set };
}

export function fakeAppSession(state: Partial<NetworkState> = {}) {
  const core = new FakeCore({
    db_add_message: true,
    db_edit_message: null,
    db_add_contact: null,
    db_mark_delivered: null,
    db_index_message: null,
    db_update_known_key_display_name: null,
  });
  const { network, set } = fakeNetwork(state);
  const messages = new MessageStore({ scheduleIdle: () => {} });
  const ready = new ReadyFlag();
  const groups = new GroupStore();
  const actions = {
    sendContactRequest: vi.fn(() => Promise.resolve()),
    respondToContactRequest: vi.fn(() => Promise.resolve()),
    removeContact: vi.fn(() => Promise.resolve()),
    rotateIdentity: vi.fn(),
    nameOf: vi.fn(),
    labelOf: vi.fn(),
    getPeerX25519Key: vi.fn(() => undefined),
    keyWarnings: vi.fn(() => new Map()),
    keyRotations: vi.fn(() => []),
    peerKeyVersion: vi.fn(() => 0),
    peerVersions: vi.fn(() => new Map()),
    dismissKeyWarning: vi.fn(() => Promise.resolve()),
    dismissKeyRotation: vi.fn(),
    broadcastKeyRotation: vi.fn(() => 0),
    sendChatMessage: vi.fn(() => Promise.resolve(null)),
    retryMessage: vi.fn(),
    sendTypingIndicator: vi.fn(),
    sendReadReceipts: vi.fn(),
    markConversationSeen: vi.fn(),
    sendReaction: vi.fn(),
    sendEditMessage: vi.fn(() => Promise.resolve(true)),
    sendDeleteMessage: vi.fn(),
    getPeerPresence: vi.fn(() => 'offline' as const),
    isBot: vi.fn(() => false),
    typingPeerIds: vi.fn(() => new Set<string>()),
    loadOlder: vi.fn(() => Promise.resolve(false)),
    setOpenConversation: vi.fn(),
    knownKeyOf: vi.fn(() => Promise.resolve(null)),
    clearKnownKeys: vi.fn(() => Promise.resolve()),
    updateDisplayName: vi.fn(() => Promise.resolve()),
    resetIdentity: vi.fn(() => Promise.resolve()),
    switchNode: vi.fn(),
    decryptMessages: vi.fn<AppActions['decryptMessages']>(() => Promise.resolve()),
    createGroup: vi.fn<AppActions['createGroup']>(),
    addGroupMember: vi.fn(() => Promise.resolve()),
    removeGroupMember: vi.fn(() => Promise.resolve()),
    leaveGroup: vi.fn(() => Promise.resolve()),
    deleteGroup: vi.fn(() => Promise.resolve()),
    sendGroupMessage: vi.fn(() => Promise.resolve(null)),
    sendGroupEditMessage: vi.fn(() => Promise.resolve(true)),
    sendGroupDeleteMessage: vi.fn(() => Promise.resolve()),
    sendGroupReaction: vi.fn(() => Promise.resolve()),
    sendGroupReadReceipts: vi.fn(),
    markGroupSeen: vi.fn(),
    decryptGroupMessages: vi.fn(() => Promise.resolve()),
    isGroupMember: vi.fn(() => true),
    setOpenGroup: vi.fn(),
    loadOlderInGroup: vi.fn(() => Promise.resolve(false)),
    pickFiles: vi.fn(() => Promise.resolve([])),
    sendFiles: vi.fn(() => Promise.resolve([])),
    shareFolder: vi.fn(() => Promise.resolve(null)),
    acceptFile: vi.fn(() => Promise.resolve(null)),
    declineFile: vi.fn(),
    cancelTransfer: vi.fn(() => Promise.resolve()),
    downloadFolder: vi.fn(),
    downloadFolderFile: vi.fn(),
    previewFile: vi.fn<AppActions['previewFile']>(() =>
      Promise.reject(new Error('no preview for this file: not faked')),
    ),
    openFile: vi.fn(() => Promise.resolve()),
    revealFile: vi.fn(() => Promise.resolve()),
  } satisfies AppActions;
  const syncStatus = new SyncStatus();
  const files = new TransferStore();
  const { calls, set: setCall } = fakeCallController();
  const session: AppSession = {
    network,
    contacts: new ContactStore(),
    displayNames: new DisplayNameDirectory(),
    peerKeys: new PeerKeyStore(),
    keyTrust: new KeyTrustStore(),
    messages,
    groups,
    search: createSearchActions({
      getMessage: (id) => messages.getMessage(id),
      isGroup: (id) => groups.hasGroup(id),
      localPeerId: () => network.getState().identity?.public_key ?? null,
    }),
    typing: new TypingTracker(),
    presence: new RemotePresence(),
    syncStatus,
    files,
    calls,
    ready,
    actions,
  };
  return { session, actions, core, setNetwork: set, ready, syncStatus, files, calls, setCall };
}
