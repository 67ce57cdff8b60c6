// Every command of the core's table with its arguments and its answer, so that
// `invoke<'db_add_contact'>(...)` checks both. The names here are exactly the core's table (a
// test compares them with `kelvoran-cli --list`); the hosts' plug-in commands follow.

/** `get_identity_info`. */
export interface IdentityInfo {
  public_key: string;
  fingerprint: string;
  display_name: string;
}

/** `rotate_identity`. */
export interface IdentityRotation {
  old_public_key: string;
  new_public_key: string;
  signature: string;
}

/** What every stored message has, as sent and as read back. */
interface ChatMessageFields {
  id: string;
  senderPeerId: string;
  senderName: string;
  recipientPeerId: string;
  body: string;
  timestamp: number;
}

/** The `message` argument of `db_add_message`; absent optional members take the core's defaults. */
export interface ChatMessagePayload extends ChatMessageFields {
  encrypted?: boolean;
  messageType?: string;
  replyTo?: string;
  expiresAt?: number;
}

export interface ChatMessageRow extends ChatMessageFields {
  encrypted: boolean;
  messageType: string;
  replyTo: string;
  edited: boolean;
  editedAt: number;
  deliveryStatus: number;
  expiresAt: number;
}

export interface IndexMessagePayload {
  messageId: string;
  plaintextBody: string;
  senderName: string;
  timestamp: number;
}

export interface ReactionRow {
  messageId: string;
  peerId: string;
  emoji: string;
}

export interface SearchResult {
  messageId: string;
  snippet: string;
  senderName: string;
  timestamp: number;
}

export interface ContactRow {
  peerId: string;
  displayName: string;
  addedAt: number;
  status: string;
  direction: string;
}

export interface GroupRow {
  id: string;
  name: string;
  createdAt: number;
  members: string[];
  creatorPeerId: string;
}

export interface GroupKeyRow {
  groupId: string;
  symmetricKey: string;
}

export interface KnownKeyRow {
  peerId: string;
  x25519Public: string;
  firstSeen: number;
  lastSeen: number;
  displayName: string;
}

export interface CrashReport {
  id: string;
  timestamp: number;
  error: string;
  stack: string;
  appVersion: string;
  os: string;
  source: string;
}

export interface CrChange {
  table: string;
  pk: string;
  cid: string;
  val?: string | null;
  colVersion: number;
  dbVersion: number;
  siteId: string;
  cl: number;
  seq: number;
}

export interface CrSyncStateRow {
  peerId: string;
  siteId: string;
  lastSeenVersion: number;
}

export interface FileEntry {
  name: string;
  size: number;
  is_dir: boolean;
  path: string;
}

/** `file_part_open`: a fresh partial download in the downloads directory. */
export interface PartialOpened {
  partId: string;
  length: number;
}

/** One entry of `file_part_list`: a download that can resume from `length`. */
export interface PartialFile {
  partId: string;
  length: number;
  size: number;
  meta: unknown;
}

/** `file_part_finish`: where the file was saved (never over another) and its SHA-256. */
export interface FinishedFile {
  path: string;
  sha256: string;
}

/** One regular file of `list_tree`; `relPath` is "/"-separated from the listed folder. */
export interface TreeFile {
  relPath: string;
  path: string;
  size: number;
}

/** `file_preview`: a received image re-encoded by the host, at most 640 px on its longer side. */
export interface FilePreview {
  mime: 'image/png' | 'image/jpeg';
  width: number;
  height: number;
  /** The encoded image, base64. */
  data: string;
}

export interface FileTree {
  files: TreeFile[];
  truncated: boolean;
}

/** The arguments object of a command that takes none. */
export type NoArgs = Record<string, never>;
type PeerPair = { peerId1: string; peerId2: string };
type Command<A, R> = { args: A; result: R };

/** The core's command table: arguments and answer of each command. */
export interface CoreCommandMap {
  db_add_contact: Command<
    { peerId: string; displayName: string; status?: string | null; direction?: string | null },
    null
  >;
  db_add_crash_report: Command<{ report: CrashReport }, null>;
  db_add_message: Command<{ message: ChatMessagePayload }, boolean>;
  db_add_reaction: Command<{ messageId: string; emoji: string; peerId: string }, null>;
  db_apply_changes: Command<{ changes: CrChange[] }, number>;
  db_backup: Command<{ path: string }, null>;
  db_clear_crash_reports: Command<NoArgs, null>;
  db_clear_deleted_messages: Command<NoArgs, null>;
  db_clear_known_keys: Command<NoArgs, null>;
  db_clear_messages: Command<NoArgs, null>;
  db_create_group: Command<
    { id: string; name: string; members: string[]; creatorPeerId?: string | null },
    null
  >;
  db_delete_group: Command<{ id: string }, null>;
  db_delete_messages_for_peer: Command<PeerPair, null>;
  db_delete_single_message: Command<{ id: string }, null>;
  db_edit_message: Command<
    { id: string; newBody: string; encrypted: boolean; editedAt: number },
    null
  >;
  db_get_all_group_keys: Command<NoArgs, GroupKeyRow[]>;
  db_get_all_known_keys: Command<NoArgs, KnownKeyRow[]>;
  /** The newest `limit` rows (all without it), in ascending ID order. */
  db_get_all_messages: Command<{ limit?: number } | NoArgs, ChatMessageRow[]>;
  db_get_all_reactions: Command<NoArgs, ReactionRow[]>;
  db_get_app_setting: Command<{ key: string }, string | null>;
  /**
   * The feed after `sinceVersion` not made at `peerSiteId`, in version and `seq` order. With
   * `maxChanges` (a positive integer), only the first whole versions holding at most that many
   * changes; a version is never split, so a larger first version comes alone and whole.
   */
  db_get_changes_since: Command<
    { peerSiteId: string; sinceVersion: number; maxChanges?: number | null },
    CrChange[]
  >;
  db_get_contacts: Command<NoArgs, ContactRow[]>;
  db_get_cr_sync_states: Command<NoArgs, CrSyncStateRow[]>;
  db_get_crash_reporting_enabled: Command<NoArgs, boolean>;
  db_get_crash_reports: Command<NoArgs, CrashReport[]>;
  db_get_deleted_message_ids: Command<NoArgs, string[]>;
  db_get_groups: Command<NoArgs, GroupRow[]>;
  db_get_known_key: Command<{ peerId: string }, KnownKeyRow | null>;
  db_get_message_ids: Command<PeerPair, string[]>;
  /**
   * The message with at most `before` older and `after` newer rows (each 0..500) of its
   * conversation, or of its group when addressed to one; ascending. Empty when not stored.
   */
  db_get_message_window: Command<
    { messageId: string; before: number; after: number },
    ChatMessageRow[]
  >;
  db_get_messages: Command<PeerPair, ChatMessageRow[]>;
  /**
   * The `limit` (1..1000) rows with the greatest IDs below `beforeId` ("" = from the newest)
   * of a direct conversation (either direction) or, with `groupId`, of a group; ascending.
   */
  db_get_messages_before: Command<
    { peerId1: string; peerId2?: string; groupId?: string; beforeId: string; limit: number },
    ChatMessageRow[]
  >;
  /** The stored rows of 1..1000 IDs, ascending by ID; IDs not held are left out. */
  db_get_messages_by_ids: Command<{ ids: string[] }, ChatMessageRow[]>;
  db_get_messages_since: Command<{ lastId: string }, ChatMessageRow[]>;
  db_get_migration_version: Command<NoArgs, number>;
  db_get_missing_messages: Command<PeerPair & { knownIds: string[] }, ChatMessageRow[]>;
  db_get_peer_ids_with_messages: Command<NoArgs, string[]>;
  db_get_site_id: Command<NoArgs, string>;
  db_index_message: Command<{ message: IndexMessagePayload }, null>;
  db_mark_delivered: Command<{ id: string; status?: number | null }, null>;
  db_mark_delivered_batch: Command<{ ids: string[]; status: number }, null>;
  db_prune_deleted_ids: Command<{ maxKeep: number }, number>;
  /** Drops the search entries of messages no longer stored; the number dropped. */
  db_prune_search_index: Command<NoArgs, number>;
  db_remove_contact: Command<{ peerId: string }, null>;
  db_remove_group_member: Command<{ groupId: string; peerId: string }, null>;
  db_remove_reaction: Command<{ messageId: string; emoji: string; peerId: string }, null>;
  db_save_cr_sync_state: Command<{ peerId: string; siteId: string; lastSeenVersion: number }, null>;
  db_save_group_key: Command<{ groupId: string; symmetricKey: string }, null>;
  db_save_known_key: Command<{ peerId: string; x25519Public: string }, null>;
  db_search_messages: Command<{ query: string; limit?: number | null }, SearchResult[]>;
  db_set_app_setting: Command<{ key: string; value: string }, null>;
  db_set_crash_reporting_enabled: Command<{ enabled: boolean }, null>;
  db_update_contact_display_name: Command<{ peerId: string; displayName: string }, null>;
  db_update_contact_status: Command<{ peerId: string; status: string }, null>;
  db_update_known_key_display_name: Command<{ peerId: string; displayName: string }, null>;
  decrypt_at_rest: Command<{ ciphertextHex: string }, string>;
  decrypt_from_peer: Command<
    { remoteX25519PublicHex: string; remotePeerId: string; ciphertextHex: string },
    string
  >;
  decrypt_group_message: Command<{ keyHex: string; ciphertextHex: string }, string>;
  encrypt_at_rest: Command<{ plaintextHex: string }, string>;
  encrypt_for_peer: Command<
    { remoteX25519PublicHex: string; remotePeerId: string; plaintext: string },
    string
  >;
  encrypt_group_message: Command<{ keyHex: string; plaintext: string }, string>;
  /** `data`: base64 texts of at most 16 MiB in all, written from `offset` (≤ the length). */
  file_part_append: Command<
    { partId: string; offset: number; data: string | string[] },
    { length: number }
  >;
  file_part_discard: Command<{ partId: string }, null>;
  file_part_finish: Command<{ partId: string; path: string; sha256?: string | null }, FinishedFile>;
  file_part_list: Command<NoArgs, PartialFile[]>;
  /** `size` 1..4 GiB; `meta` any JSON of at most 16 KiB, given back by `file_part_list`. */
  file_part_open: Command<{ size: number; meta: unknown }, PartialOpened>;
  /** Only for files inside the downloads directory. */
  file_preview: Command<{ path: string }, FilePreview>;
  file_sha256: Command<{ path: string }, string>;
  /** The name and size of one chosen regular file. */
  file_stat: Command<{ path: string }, { name: string; size: number }>;
  generate_group_key: Command<NoArgs, string>;
  get_downloads_dir: Command<NoArgs, string>;
  get_identity_info: Command<NoArgs, IdentityInfo>;
  get_x25519_public_key: Command<NoArgs, string>;
  has_identity: Command<NoArgs, boolean>;
  has_stored_username: Command<NoArgs, boolean>;
  is_unlocked: Command<NoArgs, boolean>;
  list_directory: Command<{ path: string }, FileEntry[]>;
  /** `maxFiles` 1..100,000. */
  list_tree: Command<{ path: string; maxFiles: number }, FileTree>;
  migrate_identity: Command<{ password: string; username?: string | null }, null>;
  needs_migration: Command<NoArgs, boolean>;
  read_file_chunk: Command<{ path: string; offset: number; length: number }, string>;
  /** One base64 text per 65,536-byte chunk from `offset` (a multiple of it); `count` 1..32. */
  read_file_chunks: Command<{ path: string; offset: number; count: number }, string[]>;
  reset_identity: Command<NoArgs, null>;
  rotate_identity: Command<
    { currentPassword: string; newUsername: string; newPassword: string },
    IdentityRotation
  >;
  save_file: Command<{ path: string; data: number[] }, null>;
  setup_identity: Command<{ username: string; password: string; displayName: string }, null>;
  sign_key_exchange: Command<{ x25519PublicHex: string }, string>;
  unlock_identity: Command<{ password: string; username?: string | null }, null>;
  update_display_name: Command<{ displayName: string }, null>;
  verify_key_exchange: Command<
    { senderEd25519PubHex: string; x25519PublicHex: string; signatureHex: string },
    boolean
  >;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface MessageDialogOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
}

export interface AskDialogOptions extends MessageDialogOptions {
  okLabel?: string;
  cancelLabel?: string;
}

export /** A newer release that the updater found. */
interface UpdateInfo {
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
}

/** Where a running download and install stands, for its progress display. */
export interface UpdateStatus {
  phase: 'idle' | 'downloading' | 'verifying' | 'installing';
  /** Bytes of the package received so far. */
  downloaded: number;
  /** The package's announced size in bytes, or null when the server did not announce it. */
  total: number | null;
}

export type NotificationPermissionState = 'granted' | 'denied' | 'default';

/** The hosts' plug-ins, commands like any other but not in the core's table. */
export interface PluginCommandMap {
  'plugin:dialog|open': Command<OpenDialogOptions, string | string[] | null>;
  'plugin:dialog|save': Command<SaveDialogOptions, string | null>;
  'plugin:dialog|message': Command<MessageDialogOptions & { message: string }, null>;
  'plugin:dialog|ask': Command<AskDialogOptions & { message: string }, boolean>;
  'plugin:dialog|confirm': Command<AskDialogOptions & { message: string }, boolean>;
  'plugin:notification|is_permission_granted': Command<NoArgs, boolean>;
  'plugin:notification|request_permission': Command<NoArgs, NotificationPermissionState>;
  'plugin:updater|check': Command<NoArgs, UpdateInfo | null>;
  'plugin:updater|download_and_install': Command<{ version: string }, null>;
  'plugin:updater|status': Command<NoArgs, UpdateStatus>;
  'plugin:process|exit': Command<{ code: number }, null>;
  'plugin:process|restart': Command<NoArgs, null>;
  /** Opens a file inside the downloads directory with the system's default application. */
  'plugin:opener|open_path': Command<{ path: string }, null>;
  /** Shows a file inside the downloads directory in the system's file manager. */
  'plugin:opener|reveal_path': Command<{ path: string }, null>;
}

export type CommandMap = CoreCommandMap & PluginCommandMap;
export type CommandName = keyof CommandMap;
export type ArgsOf<C extends CommandName> = CommandMap[C]['args'];
export type ResultOf<C extends CommandName> = CommandMap[C]['result'];

/**
 * The core's command names as a value, for the check against the core's table. Typed as a
 * record of every key, so a name missing here or one the map lacks fails to compile.
 */
const CORE_COMMANDS: { readonly [C in keyof CoreCommandMap]: true } = {
  db_add_contact: true,
  db_add_crash_report: true,
  db_add_message: true,
  db_add_reaction: true,
  db_apply_changes: true,
  db_backup: true,
  db_clear_crash_reports: true,
  db_clear_deleted_messages: true,
  db_clear_known_keys: true,
  db_clear_messages: true,
  db_create_group: true,
  db_delete_group: true,
  db_delete_messages_for_peer: true,
  db_delete_single_message: true,
  db_edit_message: true,
  db_get_all_group_keys: true,
  db_get_all_known_keys: true,
  db_get_all_messages: true,
  db_get_all_reactions: true,
  db_get_app_setting: true,
  db_get_changes_since: true,
  db_get_contacts: true,
  db_get_cr_sync_states: true,
  db_get_crash_reporting_enabled: true,
  db_get_crash_reports: true,
  db_get_deleted_message_ids: true,
  db_get_groups: true,
  db_get_known_key: true,
  db_get_message_ids: true,
  db_get_message_window: true,
  db_get_messages: true,
  db_get_messages_before: true,
  db_get_messages_by_ids: true,
  db_get_messages_since: true,
  db_get_migration_version: true,
  db_get_missing_messages: true,
  db_get_peer_ids_with_messages: true,
  db_get_site_id: true,
  db_index_message: true,
  db_mark_delivered: true,
  db_mark_delivered_batch: true,
  db_prune_deleted_ids: true,
  db_prune_search_index: true,
  db_remove_contact: true,
  db_remove_group_member: true,
  db_remove_reaction: true,
  db_save_cr_sync_state: true,
  db_save_group_key: true,
  db_save_known_key: true,
  db_search_messages: true,
  db_set_app_setting: true,
  db_set_crash_reporting_enabled: true,
  db_update_contact_display_name: true,
  db_update_contact_status: true,
  db_update_known_key_display_name: true,
  decrypt_at_rest: true,
  decrypt_from_peer: true,
  decrypt_group_message: true,
  encrypt_at_rest: true,
  encrypt_for_peer: true,
  encrypt_group_message: true,
  file_part_append: true,
  file_part_discard: true,
  file_part_finish: true,
  file_part_list: true,
  file_part_open: true,
  file_preview: true,
  file_sha256: true,
  file_stat: true,
  generate_group_key: true,
  get_downloads_dir: true,
  get_identity_info: true,
  get_x25519_public_key: true,
  has_identity: true,
  has_stored_username: true,
  is_unlocked: true,
  list_directory: true,
  list_tree: true,
  migrate_identity: true,
  needs_migration: true,
  read_file_chunk: true,
  read_file_chunks: true,
  reset_identity: true,
  rotate_identity: true,
  save_file: true,
  setup_identity: true,
  sign_key_exchange: true,
  unlock_identity: true,
  update_display_name: true,
  verify_key_exchange: true,
};

export const CORE_COMMAND_NAMES: readonly string[] = Object.keys(CORE_COMMANDS).sort();
