import { invoke } from '../lib/bridge';
import { KeyedChain } from '../lib/keyedChain';
import { createLogger } from '../lib/logger';
import {
  ChangeEmitter,
  type ChangeSource,
  type ReadableStore,
  type StoreChange,
  type StoreListener,
} from '../lib/store';
import type { ContactDirectory } from '../network/networkFeature';

const log = createLogger('db');

export type ContactStatus = 'pending' | 'accepted';
export type ContactDirection = 'outgoing' | 'incoming';

/** A contact as the core keeps it: the peer, its last known name, and where the relation is. */
export interface Contact {
  readonly peerId: string;
  /** May be empty until the peer has told its name. */
  readonly displayName: string;
  readonly addedAt: number;
  readonly status: ContactStatus;
  readonly direction: ContactDirection;
}

/** A change of the contacts; `peerIds` are those it touched (every one, for a load). */
export interface ContactChange extends StoreChange {
  readonly peerIds: readonly string[];
}

/**
 * The web layer's copy of the core's contacts. The snapshot is the list of contacts in the
 * order they were first seen, replaced on every change. It is the directory the network side
 * sweeps and retries from.
 */
export class ContactStore
  implements ReadableStore<readonly Contact[], ContactChange>, ContactDirectory
{
  private readonly contacts = new Map<string, Contact>();
  private snapshot: readonly Contact[] = Object.freeze([]);
  private readonly emitter = new ChangeEmitter<ContactChange>();
  // One row's writes reach the core in the order they were made.
  private readonly writes = new KeyedChain();
  private readonly now: () => number;
  private lastLoadError: string | null = null;

  constructor(now: () => number = Date.now) {
    this.now = now;
  }

  /** The change counter. */
  get version(): number {
    return this.emitter.version;
  }

  readonly subscribe = (listener: StoreListener<ContactChange>): (() => void) =>
    this.emitter.subscribe(listener);

  readonly getSnapshot = (): readonly Contact[] => this.snapshot;

  /** The core's text for the last load when it failed; null once a load succeeds. */
  get loadError(): string | null {
    return this.lastLoadError;
  }

  /**
   * Reads every contact from the core. A failure leaves the contacts as they were and keeps
   * the core's text in `loadError`, announced as a change that touched no peer.
   */
  async load(): Promise<void> {
    let rows: Contact[];
    try {
      // The core stores whatever status and direction it was given; this side writes only
      // the values of the types above.
      rows = (await invoke('db_get_contacts')) as Contact[];
    } catch (error) {
      log.warn('failed to load contacts:', error);
      this.lastLoadError = error instanceof Error ? error.message : String(error);
      this.changed({ source: 'local', peerIds: [] });
      return;
    }
    const hadError = this.lastLoadError !== null;
    this.lastLoadError = null;
    for (const row of rows) this.contacts.set(row.peerId, row);
    if (rows.length > 0 || hadError) {
      this.changed({ source: 'local', peerIds: rows.map((row) => row.peerId) });
    }
    log.info(`loaded ${rows.length} contacts`);
  }

  /**
   * Puts a contact in (replacing any record for the peer) and stores it. The returned promise
   * settles once the core has answered; a failure is logged, never thrown.
   */
  add(
    peerId: string,
    displayName: string,
    source: ChangeSource,
    status: ContactStatus = 'accepted',
    direction: ContactDirection = 'outgoing',
  ): Promise<void> {
    this.put({ peerId, displayName, addedAt: this.now(), status, direction }, source);
    return this.write(peerId, 'failed to persist contact:', () =>
      invoke('db_add_contact', { peerId, displayName, status, direction }),
    );
  }

  /** Changes the status of a held record; the core is asked in any case. */
  setStatus(peerId: string, status: ContactStatus, source: ChangeSource): Promise<void> {
    const contact = this.contacts.get(peerId);
    if (contact) this.put({ ...contact, status }, source);
    return this.write(peerId, 'failed to update contact status:', () =>
      invoke('db_update_contact_status', { peerId, status }),
    );
  }

  /** Changes the name of a held record unless the name is empty; the core is asked in any case. */
  setDisplayName(peerId: string, displayName: string, source: ChangeSource): Promise<void> {
    const contact = this.contacts.get(peerId);
    if (contact && displayName !== '') this.put({ ...contact, displayName }, source);
    return this.write(peerId, 'failed to update contact display name:', () =>
      invoke('db_update_contact_display_name', { peerId, displayName }),
    );
  }

  /** Drops the record and deletes the row. */
  delete(peerId: string, source: ChangeSource): Promise<void> {
    this.remove(peerId, source);
    return this.write(peerId, 'failed to remove contact:', () =>
      invoke('db_remove_contact', { peerId }),
    );
  }

  /**
   * Runs a core call for the peer's row after the row's earlier writes; unlike the operations
   * above it passes the core's failure on.
   */
  inRowOrder<T>(peerId: string, call: () => Promise<T>): Promise<T> {
    return this.writes.run(peerId, call);
  }

  /** Adds or replaces several contacts in memory with one change. */
  putAll(contacts: readonly Contact[], source: ChangeSource): void {
    if (contacts.length === 0) return;
    for (const contact of contacts) this.contacts.set(contact.peerId, contact);
    this.changed({ source, peerIds: contacts.map((contact) => contact.peerId) });
  }

  /** Settles once every write started so far has been answered. */
  settled(): Promise<void> {
    return this.writes.idle();
  }

  /** Adds or replaces a contact in memory. */
  put(contact: Contact, source: ChangeSource): void {
    this.contacts.set(contact.peerId, contact);
    this.changed({ source, peerIds: [contact.peerId] });
  }

  /** Forgets a contact in memory; nothing happens for one it does not hold. */
  remove(peerId: string, source: ChangeSource): void {
    if (this.contacts.delete(peerId)) this.changed({ source, peerIds: [peerId] });
  }

  all(): Contact[] {
    return [...this.contacts.values()];
  }

  accepted(): Contact[] {
    return this.all().filter((contact) => contact.status === 'accepted');
  }

  pendingIncoming(): Contact[] {
    return this.all().filter(
      (contact) => contact.status === 'pending' && contact.direction === 'incoming',
    );
  }

  contactOf(peerId: string): Contact | undefined {
    return this.contacts.get(peerId);
  }

  statusOf(peerId: string): Pick<Contact, 'status' | 'direction'> | undefined {
    const contact = this.contacts.get(peerId);
    return contact && { status: contact.status, direction: contact.direction };
  }

  private write(peerId: string, failure: string, call: () => Promise<unknown>): Promise<void> {
    return this.writes.run(peerId, call).then(
      () => {},
      (error: unknown) => log.error(failure, error),
    );
  }

  private changed(change: ContactChange): void {
    this.snapshot = Object.freeze(this.all());
    this.emitter.emit(change);
  }
}
