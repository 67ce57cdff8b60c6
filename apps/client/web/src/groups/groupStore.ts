// The groups this side holds and their keys. Memory changes first and views hear of it at
// once; the core is written after, and a failed write is logged without undoing the change.
// Keys rest in the core sealed by `encrypt_at_rest`; replaced keys are kept (sealed) so that
// messages sent under them still open.

import { invoke } from '../lib/bridge';
import { KeyedChain } from '../lib/keyedChain';
import { createLogger } from '../lib/logger';
import {
  ChangeEmitter,
  type ChangeSource,
  type ReadableStore,
  type StoreListener,
} from '../lib/store';
import { ulid } from '../messaging/ulid';
import type { Group } from './groupRecord';

const nowSeconds = () => Math.floor(Date.now() / 1000);

const dbLog = createLogger('db');
const cryptoLog = createLogger('crypto');

/** How the group code reaches the core; tests give each simulated peer its own. */
export type CoreInvoke = typeof invoke;

/** Replaced keys kept per group, newest first. */
export const MAX_OLD_KEYS = 64;
/** Left groups remembered, so that their invitations are refused. */
export const MAX_LEFT_GROUPS = 1000;
export const LEFT_GROUPS_SETTING = 'left_groups';
export const oldKeysSetting = (groupId: string) => `group_old_keys:${groupId}`;

const KEY_CHARS = 64;
/** A key stored before sealing existed. */
const isLegacyKey = (text: string) => text.length === KEY_CHARS;

export class GroupStore implements ReadableStore<readonly Group[]> {
  private readonly groups = new Map<string, Group>();
  private readonly keys = new Map<string, string>();
  private readonly oldKeys = new Map<string, readonly string[]>();
  private left: string[] = [];
  private snapshot: readonly Group[] = Object.freeze([]);
  private readonly emitter = new ChangeEmitter();
  // A group's key writes land in the order the keys were set, so the newest stays stored.
  private readonly writes = new KeyedChain();

  constructor(private readonly core: CoreInvoke = invoke) {}

  // ---- change notification ----

  get version(): number {
    return this.emitter.version;
  }

  readonly subscribe = (listener: StoreListener): (() => void) => this.emitter.subscribe(listener);

  /** Every held group, replaced on every change of groups or keys. */
  readonly getSnapshot = (): readonly Group[] => this.snapshot;

  private changed(source: ChangeSource): void {
    this.snapshot = Object.freeze([...this.groups.values()]);
    this.emitter.emit({ source });
  }

  // ---- reads ----

  listGroups(): readonly Group[] {
    return this.snapshot;
  }

  getGroup(id: string): Group | undefined {
    return this.groups.get(id);
  }

  hasGroup(id: string): boolean {
    return this.groups.has(id);
  }

  getGroupKey(id: string): string | undefined {
    return this.keys.get(id);
  }

  /** The keys the group had before its current one, newest first. */
  oldKeysOf(id: string): readonly string[] {
    return this.oldKeys.get(id) ?? [];
  }

  /** Whether the local user left the group (its invitations are refused). */
  hasLeft(id: string): boolean {
    return this.left.includes(id);
  }

  // ---- changes ----

  /** False when the ID is held already; otherwise adds the record (memory only). */
  addGroup(group: Group, source: ChangeSource = 'peer'): boolean {
    if (this.groups.has(group.id)) return false;
    // The core stamps the row with the time it is written, which is now.
    this.groups.set(group.id, { createdAt: nowSeconds(), ...group });
    this.changed(source);
    return true;
  }

  /** Writes the record; the core adds members it lacks and keeps the rest. */
  async persistGroup(group: Group, failureText = 'failed to persist group:'): Promise<void> {
    try {
      await this.core('db_create_group', {
        id: group.id,
        name: group.name,
        members: [...group.members],
        creatorPeerId: group.creatorPeerId ?? '',
      });
    } catch (error) {
      dbLog.error(failureText, error);
    }
  }

  /**
   * Sets the key in memory, then stores it sealed. A different key held before is kept among
   * the old keys. Settles once written (or once the failure is logged).
   */
  setGroupKey(id: string, key: string, source: ChangeSource = 'local'): Promise<void> {
    const previous = this.keys.get(id);
    if (previous === key) return Promise.resolve();
    this.keys.set(id, key);
    let oldKeys: readonly string[] | null = null;
    if (previous !== undefined) {
      oldKeys = [previous, ...this.oldKeysOf(id).filter((k) => k !== key)].slice(0, MAX_OLD_KEYS);
      this.oldKeys.set(id, oldKeys);
    }
    this.changed(source);
    return this.writes.run(id, async () => {
      try {
        const sealed = await this.core('encrypt_at_rest', { plaintextHex: key });
        await this.core('db_save_group_key', { groupId: id, symmetricKey: sealed });
      } catch (error) {
        dbLog.error('failed to persist group key:', error);
      }
      if (oldKeys !== null) await this.saveOldKeys(id, oldKeys);
    });
  }

  private async saveOldKeys(id: string, keys: readonly string[]): Promise<void> {
    try {
      const value =
        keys.length === 0
          ? ''
          : await this.core('encrypt_at_rest', { plaintextHex: keys.join('') });
      await this.core('db_set_app_setting', { key: oldKeysSetting(id), value });
    } catch (error) {
      dbLog.error('failed to persist old group keys:', error);
    }
  }

  /**
   * Makes a new group with a fresh key and stores both. Without a key (generation or storage
   * failed) its messages go unencrypted.
   */
  async createGroupRecord(
    name: string,
    members: readonly string[],
    creatorPeerId: string | undefined,
  ): Promise<Group> {
    const group: Group = {
      id: ulid(),
      name,
      members: [...members],
      ...(creatorPeerId !== undefined ? { creatorPeerId } : {}),
      createdAt: nowSeconds(),
    };
    this.groups.set(group.id, group);
    try {
      const key = await this.core('generate_group_key');
      this.keys.set(group.id, key);
      await this.writes.run(group.id, async () => {
        const sealed = await this.core('encrypt_at_rest', { plaintextHex: key });
        await this.core('db_save_group_key', { groupId: group.id, symmetricKey: sealed });
      });
    } catch (error) {
      cryptoLog.error('failed to generate group key:', error);
    }
    this.changed('local');
    await this.persistGroup(group);
    return group;
  }

  /** Removes the peer from the members and stores it; nothing for a group not held. */
  removeMember(id: string, peerId: string, source: ChangeSource = 'local'): Promise<void> {
    const group = this.groups.get(id);
    if (!group || !group.members.includes(peerId)) return Promise.resolve();
    this.groups.set(id, { ...group, members: group.members.filter((m) => m !== peerId) });
    this.changed(source);
    return this.dropMembers(id, [peerId]);
  }

  /**
   * Makes the held member list exactly `members` (the creator's word), keeping the order
   * given; the core drops the removed members and adds the new ones.
   */
  async replaceMembers(
    id: string,
    members: readonly string[],
    source: ChangeSource = 'peer',
  ): Promise<void> {
    const group = this.groups.get(id);
    if (!group) return;
    const removed = group.members.filter((m) => !members.includes(m));
    const added = members.filter((m) => !group.members.includes(m));
    if (removed.length === 0 && added.length === 0) return;
    const next = { ...group, members: [...members] };
    this.groups.set(id, next);
    this.changed(source);
    if (added.length > 0) await this.persistGroup(next);
    await this.dropMembers(id, removed);
  }

  private async dropMembers(id: string, peerIds: readonly string[]): Promise<void> {
    for (const peerId of peerIds) {
      try {
        await this.core('db_remove_group_member', { groupId: id, peerId });
      } catch (error) {
        dbLog.error('failed to remove group member:', error);
      }
    }
  }

  /** Forgets the group, its key and its old keys, and stores that. */
  async deleteGroup(id: string, source: ChangeSource = 'local'): Promise<void> {
    const had = this.groups.delete(id);
    this.keys.delete(id);
    const hadOldKeys = this.oldKeys.delete(id);
    if (had) this.changed(source);
    try {
      await this.core('db_delete_group', { id });
    } catch (error) {
      dbLog.error('failed to delete group:', error);
    }
    if (hadOldKeys) await this.writes.run(id, () => this.saveOldKeys(id, []));
  }

  /** Remembers a left group (newest 1000) so that its invitations are answered with a leave. */
  async rememberLeft(id: string): Promise<void> {
    this.left = [...this.left.filter((g) => g !== id), id].slice(-MAX_LEFT_GROUPS);
    try {
      await this.core('db_set_app_setting', {
        key: LEFT_GROUPS_SETTING,
        value: JSON.stringify(this.left),
      });
    } catch (error) {
      dbLog.error('failed to persist left groups:', error);
    }
  }

  // ---- start-up ----

  /** Reads groups, keys (re-sealing legacy plain ones), old keys and the left list. */
  async loadGroups(): Promise<void> {
    try {
      const rows = await this.core('db_get_groups');
      for (const row of rows) {
        this.groups.set(row.id, {
          id: row.id,
          name: row.name,
          members: row.members,
          ...(row.creatorPeerId !== '' ? { creatorPeerId: row.creatorPeerId } : {}),
          createdAt: row.createdAt,
        });
      }
      if (rows.length > 0) this.changed('local');
      dbLog.info(`loaded ${rows.length} groups`);
    } catch (error) {
      dbLog.error('failed to load groups:', error);
    }

    let loaded = 0;
    try {
      const rows = await this.core('db_get_all_group_keys');
      for (const row of rows) {
        const key = await this.core('decrypt_at_rest', { ciphertextHex: row.symmetricKey });
        this.keys.set(row.groupId, key);
        loaded += 1;
        if (key === row.symmetricKey && isLegacyKey(row.symmetricKey)) {
          const sealed = await this.core('encrypt_at_rest', { plaintextHex: key });
          await this.core('db_save_group_key', { groupId: row.groupId, symmetricKey: sealed });
        }
      }
      cryptoLog.info(`loaded ${loaded} group keys`);
    } catch (error) {
      dbLog.error('failed to load group keys:', error);
    }
    if (loaded > 0) this.changed('local');

    await this.loadOldKeys();
    await this.loadLeft();
  }

  private async loadOldKeys(): Promise<void> {
    for (const id of this.groups.keys()) {
      try {
        const sealed = await this.core('db_get_app_setting', { key: oldKeysSetting(id) });
        if (!sealed) continue;
        const joined = await this.core('decrypt_at_rest', { ciphertextHex: sealed });
        const keys = joined.match(/.{64}/g) ?? [];
        this.oldKeys.set(id, keys.slice(0, MAX_OLD_KEYS));
      } catch (error) {
        cryptoLog.warn('failed to load old group keys:', error);
      }
    }
  }

  private async loadLeft(): Promise<void> {
    try {
      const text = await this.core('db_get_app_setting', { key: LEFT_GROUPS_SETTING });
      const parsed: unknown = text ? JSON.parse(text) : [];
      if (Array.isArray(parsed)) {
        this.left = parsed
          .filter((id): id is string => typeof id === 'string')
          .slice(-MAX_LEFT_GROUPS);
      }
    } catch (error) {
      dbLog.warn('failed to load left groups:', error);
    }
  }
}
