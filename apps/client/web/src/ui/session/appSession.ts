// What the views get of a running session: the stores they read and the actions they call.
// The composition root (app/) builds it from the features; views never reach the core or the
// network another way.

import type { CallController } from '../../calls/callState';
import type { ContactStore } from '../../contacts/contactStore';
import type { ContactsActions } from '../../contacts/contactsFeature';
import type { DisplayNameDirectory } from '../../contacts/displayNameDirectory';
import type { GroupsActions } from '../../groups/groupActions';
import type { GroupStore } from '../../groups/groupStore';
import type { KeyTrustStore } from '../../keys/keyTrustStore';
import type { KeysActions } from '../../keys/keysFeature';
import type { PeerKeyStore } from '../../keys/peerKeyStore';
import type { KnownKeyRow } from '../../lib/bridge';
import type { ReadableStore } from '../../lib/store';
import type { ChatMessage, MessageStore } from '../../messaging/messageStore';
import type { MessagingActions } from '../../messaging/messagingActions';
import type { RemotePresence } from '../../messaging/presence';
import type { TypingTracker } from '../../messaging/typingTracker';
import type { NetworkService } from '../../network/networkService';
import type { SearchActions } from '../../search/searchActions';
import type { SyncStatusSnapshot } from '../../sync/syncStatus';
import type { TransferSnapshot } from '../../files/transferStore';

/** What the frame asks beyond the features' own actions. */
export interface FrameActions {
  /** The pinned key record of a peer, or null (also when it cannot be read). */
  knownKeyOf(peerId: string): Promise<KnownKeyRow | null>;
  clearKnownKeys(): Promise<void>;
  /** Stores the display name in the core; rejects with the core's text. */
  updateDisplayName(displayName: string): Promise<void>;
  /** Deletes the identity files and reloads into set-up; rejects with the core's text. */
  resetIdentity(): Promise<void>;
  /** Moves to another discovery server. */
  switchNode(url: string): void;
  /**
   * Opens the sealed bodies among `messages` (newest first) into the store's plaintext cache;
   * resolves once all were tried. Failures leave the stored text.
   */
  decryptMessages(localPeerId: string, messages: readonly ChatMessage[]): Promise<void>;
}

/** File transfer as the conversation view asks for it; refusals come back as texts. */
export interface FileActions {
  /** Asks the user for files to send; none when the dialog was cancelled. */
  pickFiles(): Promise<string[]>;
  /** Offers each chosen file in turn; answers the refusals, one per file refused. */
  sendFiles(peerId: string, paths: readonly string[]): Promise<string[]>;
  /** Asks for a folder and offers its files; null when the user chose none or all went out. */
  shareFolder(peerId: string): Promise<string | null>;
  acceptFile(peerId: string, fileId: string): Promise<string | null>;
  declineFile(peerId: string, fileId: string): void;
  cancelTransfer(key: string): Promise<void>;
  downloadFolder(peerId: string, dirId: string): void;
  /** Asks for one file of a folder offer. */
  downloadFolderFile(peerId: string, dirId: string, name: string): void;
  /**
   * A received image re-encoded by the host (the view never decodes the peer's file itself);
   * rejects with the core's "no preview for {name}: {reason}".
   */
  previewFile(path: string): Promise<PreviewImage>;
  /** Opens a received file with the system's default application. */
  openFile(path: string): Promise<void>;
  /** Shows a received file in the system's file manager. */
  revealFile(path: string): Promise<void>;
}

/** A preview the host made: a fresh PNG or JPEG, at most 640 px on its longer side. */
export interface PreviewImage {
  readonly mime: string;
  readonly width: number;
  readonly height: number;
  readonly bytes: Uint8Array<ArrayBuffer>;
}

export type AppActions = ContactsActions &
  FileActions &
  KeysActions &
  MessagingActions &
  GroupsActions &
  FrameActions;

export interface AppSession {
  readonly network: NetworkService;
  readonly contacts: ContactStore;
  readonly displayNames: DisplayNameDirectory;
  readonly peerKeys: PeerKeyStore;
  readonly keyTrust: KeyTrustStore;
  readonly messages: MessageStore;
  /** Held groups with their members; keys through `getGroupKey`, old ones `oldKeysOf`. */
  readonly groups: GroupStore;
  /** Full-text search and the stored rows around a hit. */
  readonly search: SearchActions;
  readonly typing: TypingTracker;
  readonly presence: RemotePresence;
  /** File transfers, incoming offers and folder offers. */
  readonly files: ReadableStore<TransferSnapshot>;
  /** The current call, its error line and the call operations. */
  readonly calls: CallController;
  /** History sync with the identity's other devices. */
  readonly syncStatus: ReadableStore<SyncStatusSnapshot>;
  /** True once start-up has loaded the stores (messages included). */
  readonly ready: ReadableStore<boolean>;
  readonly actions: AppActions;
}
