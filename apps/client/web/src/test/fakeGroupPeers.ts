// Several peers' messaging, groups and catch-up on one fake transport, each with its own fake
// core: sealing that only the intended peer opens, group encryption that only the right key
// opens, and in-memory group tables. Messages travel when the test settles the network.

import type { CoreInvoke } from '../groups/groupStore';
import { createGroups, type Groups } from '../groups/groupsFeature';
import { createMessaging, type Messaging } from '../messaging/messagingFeature';
import { createDispatcher, joinRoutes, type Dispatch } from '../network/dispatch';
import type { FeatureContext, NetworkFeature } from '../network/networkFeature';
import { wire } from '../network/peerEnvelope';
import { RateLimiter } from '../network/rateLimiter';
import { RepeatFilter } from '../network/repeatFilter';
import type { SessionRegistry } from '../network/sessionRegistry';
import { SyncFeature } from '../sync/syncFeature';
import { FakeCore } from './fakeCore';

const toHex = (text: string) => Buffer.from(text, 'utf8').toString('hex');
const fromHex = (hex: string) => Buffer.from(hex, 'hex').toString('utf8');

/** The commands a peer's group code sends, in order, with the in-memory tables behind them. */
export class FakeGroupCore {
  readonly groups = new Map<
    string,
    { name: string; members: string[]; creatorPeerId: string; createdAt: number }
  >();
  readonly keys = new Map<string, string>();
  readonly settings = new Map<string, string>();
  readonly commands: string[] = [];
  /** Answers that replace the fake's own, by command. */
  readonly overrides = new Map<string, (args: Record<string, unknown>) => unknown>();
  private generated = 0;

  constructor(
    readonly peerId: string,
    private readonly tag: string,
  ) {}

  readonly invoke: CoreInvoke = ((command: string, args: Record<string, unknown> = {}) => {
    this.commands.push(command);
    const override = this.overrides.get(command);
    return Promise.resolve().then(() => (override ? override(args) : this.answer(command, args)));
  }) as CoreInvoke;

  /** A group key this core would make next; distinct per peer and per call. */
  private nextKey(): string {
    this.generated += 1;
    return (this.tag + String(this.generated)).padStart(64, '0');
  }

  private answer(command: string, a: Record<string, unknown>): unknown {
    const text = (key: string) => String(a[key]);
    switch (command) {
      case 'generate_group_key':
        return this.nextKey();
      case 'encrypt_for_peer':
        return toHex(`${this.peerId}>${text('remotePeerId')}:${text('plaintext')}`);
      case 'decrypt_from_peer': {
        const opened = fromHex(text('ciphertextHex'));
        const prefix = `${text('remotePeerId')}>${this.peerId}:`;
        if (!opened.startsWith(prefix)) throw new Error('decryption failed');
        return opened.slice(prefix.length);
      }
      case 'encrypt_group_message':
        return toHex(`${text('keyHex')}|${text('plaintext')}`);
      case 'decrypt_group_message': {
        const opened = fromHex(text('ciphertextHex'));
        if (!opened.startsWith(`${text('keyHex')}|`)) throw new Error('decryption failed');
        return opened.slice(65);
      }
      case 'encrypt_at_rest':
        return `5e${text('plaintextHex')}5e`;
      case 'decrypt_at_rest': {
        const sealed = text('ciphertextHex');
        if (sealed.length === 64) return sealed;
        if (!sealed.startsWith('5e') || !sealed.endsWith('5e')) throw new Error('bad envelope');
        return sealed.slice(2, -2);
      }
      case 'db_create_group': {
        const id = text('id');
        const held = this.groups.get(id) ?? {
          name: text('name'),
          members: [],
          creatorPeerId: text('creatorPeerId'),
          createdAt: 1_700_000_000,
        };
        for (const m of a.members as string[]) if (!held.members.includes(m)) held.members.push(m);
        this.groups.set(id, held);
        return null;
      }
      case 'db_get_groups':
        return [...this.groups].map(([id, g]) => ({ id, ...g, members: [...g.members] }));
      case 'db_remove_group_member': {
        const group = this.groups.get(text('groupId'));
        if (group) group.members = group.members.filter((m) => m !== text('peerId'));
        return null;
      }
      case 'db_delete_group':
        this.groups.delete(text('id'));
        this.keys.delete(text('id'));
        return null;
      case 'db_save_group_key':
        this.keys.set(text('groupId'), text('symmetricKey'));
        return null;
      case 'db_get_all_group_keys':
        return [...this.keys].map(([groupId, symmetricKey]) => ({ groupId, symmetricKey }));
      case 'db_get_app_setting':
        return this.settings.get(text('key')) ?? null;
      case 'db_set_app_setting':
        this.settings.set(text('key'), text('value'));
        return null;
      default:
        throw new Error(`unknown command: ${command}`);
    }
  }
}

/** The shared core behind the conversation stores: every write succeeds. */
export function fakeMessageCore(): FakeCore {
  const core = new FakeCore();
  for (const command of [
    'db_mark_delivered',
    'db_mark_delivered_batch',
    'db_index_message',
    'db_edit_message',
    'db_delete_single_message',
    'db_add_reaction',
    'db_remove_reaction',
  ]) {
    core.answer(command, null);
  }
  core.answer('db_add_message', true);
  core.answer('db_prune_deleted_ids', 0);
  core.answer('db_get_deleted_message_ids', []);
  core.answer('db_get_all_messages', []);
  core.answer('db_get_all_reactions', []);
  core.answer('db_get_site_id', 'site');
  return core;
}

export interface FakePeer {
  readonly id: string;
  readonly name: string;
  readonly core: FakeGroupCore;
  readonly messaging: Messaging;
  readonly groups: Groups;
  readonly context: FeatureContext;
  readonly features: readonly NetworkFeature[];
  /** Every message this peer sent, with its addressee, parsed. */
  readonly sent: { to: string; message: Record<string, unknown> }[];
  contacts: Set<string>;
  /** Whether the user sees this peer's window. */
  windowSeen: boolean;
  /** The joins from an invitation told to the user, as "inviter group name". */
  readonly invitations: string[];
  /** Replaces the groups with those the core holds, as a restart does. */
  restart(): Promise<void>;
}

interface Envelope {
  from: string;
  to: string;
  text: string;
}

/** Peers on one fake transport. Links are open or closed; messages move on `settle`. */
export class FakeGroupNetwork {
  readonly peers = new Map<string, FakePeer>();
  private readonly links = new Set<string>();
  private readonly inflight: Envelope[] = [];
  private readonly dispatchers = new Map<string, Dispatch<FeatureContext>>();

  private static link(a: string, b: string): string {
    return a < b ? `${a}|${b}` : `${b}|${a}`;
  }

  isOpen(a: string, b: string): boolean {
    return this.links.has(FakeGroupNetwork.link(a, b));
  }

  addPeer(id: string, name: string, tag: string): FakePeer {
    const net = {
      isOpen: (x: string, y: string) => this.isOpen(x, y),
      peers: this.peers,
      inflight: this.inflight,
      dispatchers: this.dispatchers,
    };
    const core = new FakeGroupCore(id, tag);
    const sent: FakePeer['sent'] = [];
    const registry = {
      get: (peerId: string) => (net.isOpen(id, peerId) ? { isOpen: () => true } : undefined),
      session: ({ peerId }: { peerId: string }) =>
        net.isOpen(id, peerId) ? { isOpen: () => true } : undefined,
      getConnectedPeerIds: () =>
        new Set([...net.peers.keys()].filter((other) => net.isOpen(id, other))),
    } as unknown as SessionRegistry;
    const context: FeatureContext = {
      connMgr: registry,
      identity: { public_key: id, fingerprint: id.slice(-6), display_name: name },
      localPeerId: id,
      localDeviceId: null,
      discoveryClient: null,
      contacts: { all: () => [], contactOf: () => undefined },
      repeatFilter: new RepeatFilter(),
      wire,
      sendToPeer: (to, message) => {
        if (!net.isOpen(id, to)) return false;
        const text = wire(message);
        sent.push({ to, message: JSON.parse(text) as Record<string, unknown> });
        net.inflight.push({ from: id, to, text });
        return true;
      },
      // Every fake peer has one device: its session is the peer.
      sendToSession: (session, message) => context.sendToPeer(session.peerId, message),
      sessionAt: () => undefined,
      onPeerVersion: () => {},
      iceServers: [],
    };
    // Every peer's X25519 key is known: only the invites' sealing is simulated.
    const keyOf = (peerId: string) => `x25519-of-${peerId.slice(0, 8)}`;
    let groups: Groups;
    const messaging = createMessaging(
      {
        keyOf,
        isGroup: (groupId) => groups.store.hasGroup(groupId),
        groups: {
          isGroup: (groupId) => groups.conversations.isGroup(groupId),
          admits: (groupId, peerId) => groups.conversations.admits(groupId, peerId),
          openBody: (groupId, body) => groups.conversations.openBody(groupId, body),
        },
        isWindowSeen: () => true,
      },
      { scheduleIdle: () => {} },
    );
    const peer: FakePeer = {
      id,
      name,
      core,
      messaging,
      get groups() {
        return groups;
      },
      context,
      features: [],
      sent,
      contacts: new Set(),
      windowSeen: true,
      invitations: [],
      async restart() {
        groups = build();
        await groups.keysFeature.start?.(context);
        (peer as { features: readonly NetworkFeature[] }).features = featuresOf(groups);
        net.dispatchers.set(id, dispatcherOf(peer.features));
      },
    };
    const build = () =>
      createGroups({
        messages: messaging.store,
        keyOf,
        isAcceptedContact: (peerId) => peer.contacts.has(peerId),
        isWindowSeen: () => peer.windowSeen,
        notifyGroupInvitation: (inviter, groupId, groupName) =>
          peer.invitations.push(`${inviter.slice(0, 1)} ${groupId} ${groupName}`),
        core: core.invoke,
      });
    const sync = new SyncFeature({
      messages: messaging.store,
      groups: {
        sharedGroupIds: (local, other) => groups.sharedGroupIds(local, other),
        isGroupMember: (groupId, peerId) =>
          groups.store.getGroup(groupId)?.members.includes(peerId) ?? false,
      },
    });
    const featuresOf = (g: Groups): NetworkFeature[] => [
      sync,
      g.keysFeature,
      messaging.feature,
      g.feature,
    ];
    const dispatcherOf = (features: readonly NetworkFeature[]) =>
      createDispatcher<FeatureContext>({
        routes: joinRoutes(features),
        rateLimiter: new RateLimiter(),
      });
    groups = build();
    (peer as { features: readonly NetworkFeature[] }).features = featuresOf(groups);
    this.dispatchers.set(id, dispatcherOf(peer.features));
    this.peers.set(id, peer);
    return peer;
  }

  /** Starts every peer: the feature starts, as the service runs them. */
  async start(): Promise<void> {
    for (const peer of this.peers.values()) {
      for (const feature of peer.features) await feature.start?.(peer.context);
    }
  }

  /** Stops every peer's timers. */
  stop(): void {
    for (const peer of this.peers.values()) {
      for (const feature of peer.features) feature.stop?.();
    }
  }

  /** Opens the channel between two peers; both run their channel-open steps. */
  async connect(a: FakePeer, b: FakePeer): Promise<void> {
    this.links.add(FakeGroupNetwork.link(a.id, b.id));
    for (const [self, other] of [
      [a, b],
      [b, a],
    ] as const) {
      // Each peer has one device: its only session opens, so both kinds of step run.
      const session = { peerId: other.id, deviceId: '' };
      for (const feature of self.features) {
        await feature.onSessionOpen?.(session, self.context);
        await feature.onChannelOpen?.(other.id, self.context);
      }
    }
    await this.settle();
  }

  /** Closes the channel; what was still in flight on it is lost. */
  disconnect(a: FakePeer, b: FakePeer): void {
    this.links.delete(FakeGroupNetwork.link(a.id, b.id));
    const lost = this.inflight.filter(
      (e) => FakeGroupNetwork.link(e.from, e.to) === FakeGroupNetwork.link(a.id, b.id),
    );
    for (const envelope of lost) this.inflight.splice(this.inflight.indexOf(envelope), 1);
  }

  /** Delivers every message in flight, and what those answers send, until all is quiet. */
  async settle(): Promise<void> {
    for (let round = 0; round < 5000; round += 1) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      for (const peer of this.peers.values()) await peer.groups.idle();
      const next = this.inflight.shift();
      if (!next) {
        await new Promise((resolve) => setTimeout(resolve, 0));
        if (this.inflight.length === 0) return;
        continue;
      }
      if (!this.isOpen(next.from, next.to)) continue;
      const receiver = this.peers.get(next.to);
      if (!receiver) continue;
      await this.dispatchers.get(next.to)?.(receiver.context, next.from, next.text);
    }
    throw new Error('the network did not settle');
  }
}

/** The group bodies a peer can open with the key it holds now. */
export async function readable(peer: FakePeer, groupId: string): Promise<string[]> {
  const key = peer.groups.store.getGroupKey(groupId);
  const texts: string[] = [];
  for (const message of peer.messaging.store.getGroupConversation(groupId)) {
    if (!message.encrypted) texts.push(message.body);
    else if (key !== undefined) {
      try {
        texts.push(
          await peer.core.invoke('decrypt_group_message', {
            keyHex: key,
            ciphertextHex: message.body,
          }),
        );
      } catch {
        // Not under the held key.
      }
    }
  }
  return texts;
}
