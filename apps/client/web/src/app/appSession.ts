// The views' one handle on a running session: its stores, and the features' actions together
// with the few the frame adds.

import { invoke } from '../lib/bridge';
import { base64ToBytes } from '../lib/base64';
import { openDialog, openPath, revealPath } from '../lib/bridge/plugins';
import { resetIdentity } from '../identity/identityCommands';
import type { AppSession } from '../ui/session/appSession';
import { decryptMessages } from './decryptMessages';
import type { Session } from './session';

/** Reloads the page; the route gate then decides afresh. */
export type Reload = () => void;

export function toAppSession(
  session: Session,
  reload: Reload = () => window.location.reload(),
): AppSession {
  const { messaging, network, peerKeys } = session;
  const files = session.files.manager;
  return {
    network,
    contacts: session.contacts,
    displayNames: session.displayNames,
    peerKeys,
    keyTrust: session.keyTrust,
    messages: messaging.store,
    groups: session.groups,
    search: session.search,
    typing: messaging.typing,
    presence: messaging.presence,
    syncStatus: session.sync.status,
    files: files.store,
    ready: session.ready,
    calls: session.calls,
    actions: {
      ...session.actions,
      ...messaging.actions,
      knownKeyOf: (peerId) => invoke('db_get_known_key', { peerId }),
      clearKnownKeys: async () => {
        await invoke('db_clear_known_keys');
      },
      updateDisplayName: async (displayName) => {
        await invoke('update_display_name', { displayName });
        network.renameIdentity(displayName);
      },
      resetIdentity: async () => {
        await resetIdentity();
        reload();
      },
      switchNode: (url) => network.switchNode(url),
      pickFiles: async () => {
        const chosen = await openDialog({ multiple: true });
        if (chosen === null) return [];
        return Array.isArray(chosen) ? chosen : [chosen];
      },
      sendFiles: async (peerId, paths) => {
        const refused: string[] = [];
        for (const path of paths) {
          const refusal = await files.sendFile(peerId, path);
          if (refusal !== null) refused.push(`${path.split('/').pop() ?? path}: ${refusal}`);
        }
        return refused;
      },
      shareFolder: async (peerId) => {
        const chosen = await openDialog({ directory: true });
        if (typeof chosen !== 'string') return null;
        return files.sendFolder(peerId, chosen);
      },
      acceptFile: (peerId, fileId) => files.accept(peerId, fileId),
      declineFile: (peerId, fileId) => files.decline(peerId, fileId),
      cancelTransfer: (key) => files.cancel(key),
      downloadFolder: (peerId, dirId) => files.downloadAll(peerId, dirId),
      downloadFolderFile: (peerId, dirId, name) => files.downloadOne(peerId, dirId, name),
      previewFile: async (path) => {
        const preview = await invoke('file_preview', { path });
        return { ...preview, bytes: base64ToBytes(preview.data) };
      },
      openFile: (path) => openPath(path),
      revealFile: (path) => revealPath(path),
      decryptMessages: (localPeerId, messages) =>
        decryptMessages(messaging.store, (peerId) => peerKeys.keyOf(peerId), localPeerId, messages),
    },
  };
}
