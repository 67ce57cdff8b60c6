import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../lib/bridge';
import { coreFails, FakeCore } from '../test/fakeCore';
import { fakeNetworkEdges } from '../test/fakeNetwork';
import type { NetworkDebugSnapshot } from '../network/networkService';
import {
  buildSession,
  currentSession,
  endSession,
  NETWORK_DEBUG_HOOK,
  startSession,
  type SessionOptions,
} from './session';

const LOCAL = '5'.repeat(64);
const HIGHER = 'a'.repeat(64);
const X25519 = 'e'.repeat(64);

function coreAnswers() {
  return {
    'plugin:notification|is_permission_granted': true,
    get_identity_info: { public_key: LOCAL, fingerprint: LOCAL.slice(-6), display_name: 'Ada' },
    get_x25519_public_key: X25519,
    db_get_all_known_keys: [
      {
        peerId: HIGHER,
        x25519Public: 'f'.repeat(64),
        firstSeen: 1,
        lastSeen: 2,
        displayName: 'Bo',
      },
    ],
    db_get_site_id: '0123456789abcdef0123456789abcdef',
    db_get_contacts: [
      { peerId: HIGHER, displayName: 'Bo', addedAt: 1, status: 'accepted', direction: 'outgoing' },
    ],
    db_get_app_setting: 'true',
    db_get_groups: [],
    db_get_all_group_keys: [],
    db_prune_deleted_ids: 0,
    db_get_deleted_message_ids: [],
    db_get_all_messages: [],
    db_get_all_reactions: [],
    file_part_list: [],
  };
}

function withFakeDiscovery() {
  const { clients, sessions, createDiscoveryClient, createSession } = fakeNetworkEdges();
  const options: SessionOptions = { createDiscoveryClient, createSession };
  return { clients, sessions, options };
}

describe('session', () => {
  let warn: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  afterEach(() => {
    endSession();
    setTransport(null);
  });

  it('lists the features in the order of the channel-open sequence', () => {
    expect(buildSession().features.map((feature) => feature.name)).toEqual([
      'keys',
      'sync',
      'known-servers',
      'group-keys',
      'contacts',
      'messaging',
      'files',
      'groups',
      'calls',
    ]);
  });

  it('starts up: the identity, its keys, the site ID, the groups, the contacts, the messages and the file transfers, then connects', async () => {
    const core = new FakeCore(coreAnswers());
    const { clients, options } = withFakeDiscovery();
    const session = buildSession(options);
    await session.network.start();
    expect(core.commands).toEqual([
      'plugin:notification|is_permission_granted',
      'get_identity_info',
      'get_x25519_public_key',
      'db_get_all_known_keys',
      'db_get_site_id',
      'db_get_groups',
      'db_get_all_group_keys',
      'db_get_app_setting',
      'db_get_contacts',
      'db_get_app_setting',
      'db_prune_deleted_ids',
      'db_get_deleted_message_ids',
      'db_get_all_messages',
      'db_get_all_reactions',
      'db_get_app_setting',
      'file_part_list',
    ]);
    expect(core.calls.find((call) => call.command === 'db_get_all_messages')?.args).toEqual({
      limit: 50_000,
    });
    expect(clients[0]?.connect).toHaveBeenCalledOnce();
    expect(session.peerKeys.version).toBe(2);
    expect(session.peerKeys.getSnapshot()).toEqual({
      local: X25519,
      byPeer: new Map([
        [LOCAL, X25519],
        [HIGHER, 'f'.repeat(64)],
      ]),
    });
    expect(session.sync.localSiteId).toBe('0123456789abcdef0123456789abcdef');
    expect(session.contacts.contactOf(HIGHER)?.status).toBe('accepted');
    expect(console.log).toHaveBeenCalledWith('[crypto]', 'X25519 public key:', 'eeeeeeee...');
    expect(console.log).toHaveBeenCalledWith('[crypto]', 'loaded 1 known peer keys');
    expect(console.log).toHaveBeenCalledWith('[cr-sync]', 'local site ID:', '01234567');
  });

  it('warns about keys and site ID it cannot read, and connects all the same', async () => {
    new FakeCore(coreAnswers())
      .answer('get_x25519_public_key', coreFails('No identity loaded'))
      .answer('db_get_all_known_keys', coreFails('database lock failed: x'))
      .answer('db_get_site_id', coreFails('failed to get site_id: no row'));
    const { clients, options } = withFakeDiscovery();
    const session = buildSession(options);
    await session.network.start();
    expect(warn.mock.calls).toEqual([
      ['[crypto]', 'failed to derive X25519 key'],
      ['[crypto]', 'failed to load known keys'],
      ['[cr-sync]', 'failed to generate site ID'],
    ]);
    expect(session.peerKeys.version).toBe(0);
    expect(clients[0]?.connect).toHaveBeenCalledOnce();
  });

  it('greets a contact after the key exchange when a channel opens', async () => {
    new FakeCore({
      ...coreAnswers(),
      db_get_contacts: [
        { peerId: HIGHER, displayName: '', addedAt: 1, status: 'pending', direction: 'outgoing' },
      ],
      sign_key_exchange: 'ab'.repeat(64),
    });
    const { clients, sessions, options } = withFakeDiscovery();
    const session = buildSession(options);
    await session.network.start();
    // The peer with the greater ID makes the offer; this side answers it.
    clients[0]!.handlers.onSignal?.(HIGHER, { type: 'offer', sdp: 'v=0' });
    await sessions[0]!.openChannel();
    const types = sessions[0]!.sentMessages.map((message) => message.type);
    expect(types[0]).toBe('key-exchange');
    expect(types.indexOf('contact-request')).toBeGreaterThan(0);
  });

  it('shows a request relayed by the server and answers it through the actions', async () => {
    const core = new FakeCore({
      ...coreAnswers(),
      db_get_contacts: [],
      db_add_contact: null,
      db_update_contact_status: null,
    });
    const { clients, options } = withFakeDiscovery();
    const session = buildSession(options);
    await session.network.start();
    clients[0]!.handlers.onContactRequest?.(HIGHER, 'Bo');
    expect(session.contacts.pendingIncoming().map((c) => c.peerId)).toEqual([HIGHER]);
    await session.actions.respondToContactRequest(HIGHER, true);
    expect(session.contacts.statusOf(HIGHER)).toEqual({
      status: 'accepted',
      direction: 'incoming',
    });
    expect(clients[0]!.askedFor).toContain(HIGHER);
    expect(core.commands.slice(-2)).toEqual(['db_add_contact', 'db_update_contact_status']);
  });

  it('runs one session with a read-only debug hook until ended or the page is hidden', async () => {
    new FakeCore(coreAnswers()).answer('get_identity_info', coreFails('No identity loaded'));
    const session = startSession();
    expect(startSession()).toBe(session);
    const hook = (window as unknown as Record<string, { snapshot(): NetworkDebugSnapshot }>)[
      NETWORK_DEBUG_HOOK
    ];
    expect(hook?.snapshot()).toMatchObject({
      localPeerId: null,
      openPeerIds: [],
      calls: { state: null, callSenders: 0, localTracks: [], media: null },
    });
    const callStats = (hook as unknown as { callStats(peerId: string): Promise<unknown> })
      .callStats;
    await expect(callStats(HIGHER)).resolves.toMatchObject({
      inbound: { audio: { packets: 0 }, video: { packets: 0 } },
      media: null,
    });
    expect(() => {
      (window as unknown as Record<string, unknown>)[NETWORK_DEBUG_HOOK] = {};
    }).toThrow();

    window.dispatchEvent(new Event('pagehide'));
    expect(currentSession()).toBeNull();
    expect(NETWORK_DEBUG_HOOK in window).toBe(false);
  });
});
