import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../lib/bridge';
import { FakeCore } from '../test/fakeCore';
import { PeerKeyStore } from '../keys/peerKeyStore';
import { fakeFeatureContext } from '../test/fakeFeatureContext';
import type { Contact } from './contactStore';
import { createContacts, MAX_PENDING_REQUESTS } from './contactsFeature';

const LOCAL = '5'.repeat(64);
const PEER = 'a'.repeat(64);
const LONG_NAME = 'n'.repeat(51);
/** The session a peer message came on: the peer's one device. */
const origin = (peerId: string) => ({ peerId, deviceId: '' });

type Relation = Pick<Contact, 'status' | 'direction'> | null;
const PENDING_OUT: Relation = { status: 'pending', direction: 'outgoing' };
const PENDING_IN: Relation = { status: 'pending', direction: 'incoming' };
const ACCEPTED_OUT: Relation = { status: 'accepted', direction: 'outgoing' };
const ACCEPTED_IN: Relation = { status: 'accepted', direction: 'incoming' };

const row = (peerId: string, record: NonNullable<Relation>, displayName = 'Bo') => ({
  peerId,
  displayName,
  addedAt: 1,
  ...record,
});

/** The contacts feature started over a fake core holding `rows`, with a fake network. */
async function fixture(rows: ReturnType<typeof row>[] = [], options: { bot?: boolean } = {}) {
  const core = new FakeCore({
    db_get_contacts: rows,
    db_get_app_setting: 'true',
    db_add_contact: null,
    db_update_contact_status: null,
    db_update_contact_display_name: null,
    db_remove_contact: null,
    db_update_known_key_display_name: null,
  });
  const notified: string[] = [];
  const broadcast = vi.fn(() => 0);
  const reload = vi.fn();
  const contacts = createContacts({
    keys: {
      actions: { broadcastKeyRotation: broadcast } as never,
      knownKeyRows: () => [],
      peerKeys: new PeerKeyStore(),
    },
    isBot: () => options.bot === true,
    botAutoApprove: () => true,
    notifyContactRequest: (peerId, name) => notified.push(`request ${peerId.slice(0, 1)} ${name}`),
    notifyContactAccepted: (peerId, name) =>
      notified.push(`accepted ${peerId.slice(0, 1)} ${name}`),
    now: () => 42,
    reload,
  });
  const context = fakeFeatureContext(LOCAL, 'Ada', contacts.store);
  await contacts.feature.start?.(context);
  core.calls.length = 0;
  /** Runs a peer message through its route's check and handler. */
  const deliver = async (fields: Record<string, unknown>, from = PEER) => {
    const route = contacts.feature.handlers[fields.type as string];
    const checked = route!.check(fields, from);
    if (checked.ok) await route!.handle?.(context, from, checked.message, origin(from));
    await contacts.store.settled();
    return checked.ok;
  };
  const serverRequest = async (from: string, displayName: string) => {
    await contacts.feature.onServerContactRequest?.(from, displayName, context);
    await contacts.store.settled();
  };
  const record = (peerId = PEER) => {
    const contact = contacts.store.contactOf(peerId);
    return contact ? { status: contact.status, direction: contact.direction } : null;
  };
  return { core, contacts, context, notified, deliver, serverRequest, record, broadcast, reload };
}

describe('contacts feature', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'debug').mockImplementation(() => {});
  });

  afterEach(() => {
    setTransport(null);
    vi.useRealTimers();
  });

  describe('consent: what a peer’s message does to its record', () => {
    const request = { type: 'contact-request', displayName: 'Bo' };
    const accepted = { type: 'contact-response', accepted: true, displayName: 'Bo' };
    const declined = { type: 'contact-response', accepted: false, displayName: 'Bo' };
    const yes = { type: 'contact-response', accepted: 'yes', displayName: 'Bo' };
    const remove = { type: 'contact-remove' };
    const answer = { type: 'contact-response', accepted: true, displayName: 'Ada', v: 1 };

    it.each([
      // before, message, after, sent on the open channel, notifications
      ['no record, then request', null, request, PENDING_IN, [], ['request a Bo']],
      [
        'pending outgoing, then request',
        PENDING_OUT,
        request,
        ACCEPTED_OUT,
        [answer],
        ['accepted a Bo'],
      ],
      ['pending incoming, then request', PENDING_IN, request, PENDING_IN, [], []],
      ['accepted, then request', ACCEPTED_OUT, request, ACCEPTED_OUT, [answer], []],
      ['no record, then accepted', null, accepted, PENDING_IN, [], ['request a Bo']],
      [
        'pending outgoing, then accepted',
        PENDING_OUT,
        accepted,
        ACCEPTED_OUT,
        [],
        ['accepted a Bo'],
      ],
      ['pending incoming, then accepted', PENDING_IN, accepted, PENDING_IN, [], []],
      ['accepted incoming, then accepted', ACCEPTED_IN, accepted, ACCEPTED_IN, [], []],
      ['accepted outgoing, then accepted', ACCEPTED_OUT, accepted, ACCEPTED_OUT, [], []],
      ['pending outgoing, then declined', PENDING_OUT, declined, null, [], []],
      ['accepted, then declined', ACCEPTED_OUT, declined, null, [], []],
      ['pending outgoing, then yes', PENDING_OUT, yes, PENDING_OUT, [], []],
      ['no record, then yes', null, yes, null, [], []],
      ['pending incoming, then remove', PENDING_IN, remove, null, [], []],
      ['accepted, then remove', ACCEPTED_IN, remove, null, [], []],
    ] as const)('%s', async (_name, before, message, after, sent, notified) => {
      const f = await fixture(before ? [row(PEER, before)] : []);
      f.context.openChannel(PEER);
      await f.deliver(message);
      expect(f.record()).toEqual(after);
      expect(f.context.sent().map((s) => s.message)).toEqual(sent);
      expect(f.notified).toEqual(notified);
    });

    it('takes the name of an acceptance without writing an unchanged one again', async () => {
      const f = await fixture([row(PEER, ACCEPTED_OUT, 'Bo')]);
      await f.deliver({ type: 'contact-response', accepted: true, displayName: 'Bo' });
      await f.deliver({ type: 'contact-response', accepted: true, displayName: 'Bob' });
      expect(f.core.commands.filter((c) => c.startsWith('db_update_contact'))).toEqual([
        'db_update_contact_display_name',
      ]);
      expect(f.contacts.store.contactOf(PEER)?.displayName).toBe('Bob');
      expect(f.contacts.actions.labelOf(PEER)).toBe('Bob');
    });

    it('stops repeating a request once the peer answers it, whatever the answer', async () => {
      const f = await fixture();
      await f.contacts.actions.sendContactRequest(PEER);
      expect(f.contacts.requestQueue.has(PEER)).toBe(true);
      await f.deliver({ type: 'contact-response', accepted: 'yes', displayName: 'Bo' });
      expect(f.contacts.requestQueue.has(PEER)).toBe(true);
      await f.deliver({ type: 'contact-response', accepted: true, displayName: 'Bo' });
      expect(f.contacts.requestQueue.has(PEER)).toBe(false);
      f.contacts.feature.stop?.();
    });

    it('refuses a peer-to-peer request whose name is over 50 characters', async () => {
      const f = await fixture();
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      expect(await f.deliver({ type: 'contact-request', displayName: LONG_NAME })).toBe(false);
      expect(f.record()).toBeNull();
      expect(warn).not.toHaveBeenCalled(); // the dispatcher logs the refusal
    });
  });

  describe('requests through the server', () => {
    it.each([
      ['no record', null, PENDING_IN, [], ['request a Bo']],
      ['pending incoming', PENDING_IN, PENDING_IN, [], []],
      ['accepted', ACCEPTED_OUT, ACCEPTED_OUT, [PEER], []],
      ['pending outgoing (both asked)', PENDING_OUT, ACCEPTED_OUT, [PEER], ['accepted a Bo']],
    ] as const)('%s', async (_name, before, after, askedFor, notified) => {
      const f = await fixture(before ? [row(PEER, before)] : []);
      await f.serverRequest(PEER, 'Bo');
      expect(f.record()).toEqual(after);
      expect(f.context.discovery.askedFor).toEqual(askedFor);
      expect(f.notified).toEqual(notified);
    });

    it('answers the request of a peer it asked at the same time on an open channel', async () => {
      const f = await fixture([row(PEER, PENDING_OUT)]);
      f.context.openChannel(PEER);
      await f.serverRequest(PEER, 'Bo');
      expect(f.context.sent().map((s) => s.message.type)).toEqual(['contact-response']);
    });

    it('stores the request of a name over 50 characters without the name', async () => {
      const f = await fixture();
      await f.serverRequest(PEER.toUpperCase(), LONG_NAME);
      expect(f.contacts.store.contactOf(PEER)).toMatchObject({
        displayName: '',
        status: 'pending',
      });
      expect(f.notified).toEqual([`request a Unknown (${PEER.slice(-6)})`]);
    });

    it('ignores a sender that is not a peer ID, or this side', async () => {
      const f = await fixture();
      await f.serverRequest('not-a-peer', 'Bo');
      await f.serverRequest(LOCAL, 'Me');
      expect(f.contacts.store.all()).toEqual([]);
    });

    it(`drops requests beyond ${MAX_PENDING_REQUESTS} waiting with a warning`, async () => {
      const waiting = Array.from({ length: MAX_PENDING_REQUESTS }, (_, i) =>
        row(i.toString(16).padStart(64, '0'), PENDING_IN),
      );
      const f = await fixture(waiting);
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      await f.serverRequest(PEER, 'Bo');
      await f.deliver({ type: 'contact-request', displayName: 'Bo' }, 'b'.repeat(64));
      expect(f.contacts.store.pendingIncoming()).toHaveLength(MAX_PENDING_REQUESTS);
      expect(warn.mock.calls).toEqual([
        ['[cr-sync]', 'too many pending contact requests, dropped the one from aaaaaaaa...'],
        ['[cr-sync]', 'too many pending contact requests, dropped the one from bbbbbbbb...'],
      ]);
      expect(f.notified).toEqual([]);
    });
  });

  describe('the user’s answers', () => {
    it('ignores a declined peer’s requests and acceptances for the rest of the run', async () => {
      const f = await fixture([row(PEER, PENDING_IN)]);
      await f.contacts.actions.respondToContactRequest(PEER, false);
      expect(f.core.commands).toEqual(['db_remove_contact']);
      expect(f.context.sent()).toEqual([]); // no channel: the decline is not sent
      await f.serverRequest(PEER, 'Bo');
      await f.deliver({ type: 'contact-request', displayName: 'Bo' });
      await f.deliver({ type: 'contact-response', accepted: true, displayName: 'Bo' });
      expect(f.record()).toBeNull();
      expect(f.notified).toEqual([]);
      // Asking the peer oneself lifts it.
      await f.contacts.actions.sendContactRequest(PEER);
      expect(f.record()).toEqual(PENDING_OUT);
      f.contacts.feature.stop?.();
    });

    it('sends an acceptance on the open channel, or asks the server to connect', async () => {
      const f = await fixture([row(PEER, PENDING_IN), row('b'.repeat(64), PENDING_IN)]);
      f.context.openChannel(PEER);
      await f.contacts.actions.respondToContactRequest(PEER, true);
      await f.contacts.actions.respondToContactRequest('b'.repeat(64), true);
      expect(f.record()).toEqual(ACCEPTED_IN);
      expect(f.context.sent()).toEqual([
        {
          to: PEER,
          message: { type: 'contact-response', accepted: true, displayName: 'Ada', v: 1 },
        },
      ]);
      expect(f.context.discovery.askedFor).toEqual(['b'.repeat(64)]);
      expect(f.core.calls.map((c) => c.args)).toEqual([
        { peerId: PEER, status: 'accepted' },
        { peerId: 'b'.repeat(64), status: 'accepted' },
      ]);
    });

    it('removes a contact, tells the peer on an open channel, and stops asking it', async () => {
      const f = await fixture();
      await f.contacts.actions.sendContactRequest(PEER);
      f.context.openChannel(PEER);
      await f.contacts.actions.removeContact(PEER);
      expect(f.record()).toBeNull();
      expect(f.contacts.requestQueue.has(PEER)).toBe(false);
      expect(f.context.sent().map((s) => s.message)).toEqual([{ type: 'contact-remove', v: 1 }]);
    });
  });

  describe('sendContactRequest', () => {
    it('asks through the server in lower case, queues the request, and writes the row', async () => {
      const f = await fixture();
      await f.contacts.actions.sendContactRequest(`  ${PEER.toUpperCase()} `);
      expect(f.record()).toEqual(PENDING_OUT);
      expect(f.core.calls).toEqual([
        {
          command: 'db_add_contact',
          args: { peerId: PEER, displayName: '', status: 'pending', direction: 'outgoing' },
        },
      ]);
      expect(f.context.discovery.sendContactRequest.mock.calls).toEqual([[PEER, 'Ada']]);
      expect(f.context.discovery.askedFor).toEqual([PEER]);
      expect(f.contacts.requestQueue.getSnapshot().get(PEER)).toMatchObject({ attempts: 0 });
      expect(console.log).toHaveBeenCalledWith(
        '[cr-sync]',
        'sent contact request via server to aaaaaaaa... (starting infinite retry)',
      );
      f.contacts.feature.stop?.();
    });

    it.each([
      ['an accepted contact', ACCEPTED_IN, ACCEPTED_IN, []],
      ['a pending outgoing contact', PENDING_OUT, PENDING_OUT, []],
      ['a peer whose request is pending (accepts it)', PENDING_IN, ACCEPTED_IN, ['accepted']],
    ] as const)('to %s', async (_name, before, after, statuses) => {
      const f = await fixture([row(PEER, before)]);
      await f.contacts.actions.sendContactRequest(PEER);
      expect(f.record()).toEqual(after);
      expect(f.core.calls.map((c) => c.args.status)).toEqual(statuses);
      expect(f.context.discovery.sendContactRequest).not.toHaveBeenCalled();
    });

    it('makes one’s own ID an accepted contact at once, asking nobody', async () => {
      const f = await fixture();
      await f.contacts.actions.sendContactRequest(LOCAL);
      expect(f.record(LOCAL)).toEqual(ACCEPTED_OUT);
      expect(f.contacts.requestQueue.getSnapshot().size).toBe(0);
      expect(f.context.discovery.sendContactRequest).not.toHaveBeenCalled();
    });

    it('does nothing without an identity or with text that is not a peer ID', async () => {
      const f = await fixture();
      await f.contacts.actions.sendContactRequest('xyz');
      f.context.setIdentity(null);
      await f.contacts.actions.sendContactRequest(PEER);
      expect(f.contacts.store.all()).toEqual([]);
      expect(f.core.calls).toEqual([]);
    });

    it('keeps the request queued when no discovery client exists, with a warning', async () => {
      const f = await fixture();
      f.context.withoutDiscovery();
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      await f.contacts.actions.sendContactRequest(PEER);
      expect(warn).toHaveBeenCalledWith(
        '[cr-sync]',
        'cannot send contact request: discovery client not connected',
      );
      expect(f.contacts.requestQueue.has(PEER)).toBe(true);
      f.contacts.feature.stop?.();
    });
  });

  describe('the contact greeting when a channel opens', () => {
    it('asks a pending outgoing contact once per run, and greets an accepted incoming one', async () => {
      const ACCEPTER = 'b'.repeat(64);
      const f = await fixture([row(PEER, PENDING_OUT), row(ACCEPTER, ACCEPTED_IN)]);
      for (let i = 0; i < 2; i++) {
        f.context.openChannel(PEER);
        f.context.openChannel(ACCEPTER);
        await f.contacts.feature.onChannelOpen?.(PEER, f.context);
        await f.contacts.feature.onChannelOpen?.(ACCEPTER, f.context);
        f.context.closeChannel(PEER);
        f.context.closeChannel(ACCEPTER);
      }
      expect(
        f.context
          .sent()
          .filter((s) => s.to === PEER)
          .map((s) => s.message),
      ).toEqual([{ type: 'contact-request', displayName: 'Ada', v: 1 }]);
      expect(f.context.sent().filter((s) => s.to === ACCEPTER)).toHaveLength(2);
    });

    it('does not ask again on a channel a peer asked for through the server this run', async () => {
      const f = await fixture();
      await f.contacts.actions.sendContactRequest(PEER);
      f.context.openChannel(PEER);
      await f.contacts.feature.onChannelOpen?.(PEER, f.context);
      expect(f.context.sent()).toEqual([]);
      f.contacts.feature.stop?.();
    });
  });

  describe('bot auto-approval', () => {
    it('accepts and answers a bot at once', async () => {
      const f = await fixture([], { bot: true });
      f.context.openChannel(PEER);
      await f.deliver({ type: 'contact-request', displayName: 'Botty' });
      expect(f.record()).toEqual(ACCEPTED_IN);
      expect(f.context.sent().map((s) => s.message.type)).toEqual(['contact-response']);
      expect(f.notified).toEqual(['accepted a Botty']);
    });

    it('lets a bot’s request wait for the user when the setting is not exactly "true"', async () => {
      localStorage.setItem('kelvoran:bot-auto-approve', 'TRUE');
      new FakeCore({
        db_get_contacts: [],
        db_get_app_setting: 'true',
        db_add_contact: null,
        db_update_known_key_display_name: null,
      });
      const contacts = createContacts({
        keys: { actions: {} as never, knownKeyRows: () => [], peerKeys: new PeerKeyStore() },
        isBot: () => true,
      });
      const context = fakeFeatureContext(LOCAL, 'Ada', contacts.store);
      await contacts.feature.start?.(context);
      const route = contacts.feature.handlers['contact-request']!;
      await route.handle?.(
        context,
        PEER,
        { type: 'contact-request', displayName: 'Botty' },
        origin(PEER),
      );
      expect(contacts.store.statusOf(PEER)).toEqual(PENDING_IN);
      localStorage.removeItem('kelvoran:bot-auto-approve');
    });
  });

  describe('rotateIdentity', () => {
    it('announces the rotation, re-asks every contact as the new identity, then reloads', async () => {
      vi.useFakeTimers();
      const NEW = 'c'.repeat(64);
      const f = await fixture([row(PEER, ACCEPTED_IN, 'Bo'), row(LOCAL, ACCEPTED_OUT, 'Ada')]);
      const rotation = { old_public_key: LOCAL, new_public_key: NEW, signature: 'ab'.repeat(64) };
      f.core.answer('rotate_identity', rotation);
      await expect(
        f.contacts.actions.rotateIdentity('old-pass', 'ann', 'new-pass'),
      ).resolves.toEqual(rotation);
      expect(f.broadcast).toHaveBeenCalledWith(LOCAL, NEW, 'ab'.repeat(64));
      expect(f.core.calls).toEqual([
        {
          command: 'rotate_identity',
          args: { currentPassword: 'old-pass', newUsername: 'ann', newPassword: 'new-pass' },
        },
        {
          command: 'db_add_contact',
          args: { peerId: PEER, displayName: 'Bo', status: 'pending', direction: 'outgoing' },
        },
      ]);
      expect(f.reload).not.toHaveBeenCalled();
      vi.advanceTimersByTime(200);
      expect(f.reload).toHaveBeenCalledOnce();
    });

    it('passes the core’s failure on and changes nothing', async () => {
      const f = await fixture([row(PEER, ACCEPTED_IN)]);
      f.core.answer('rotate_identity', () => {
        throw new Error('Wrong password');
      });
      await expect(f.contacts.actions.rotateIdentity('x', 'ann', 'new-pass')).rejects.toThrow(
        'Wrong password',
      );
      expect(f.broadcast).not.toHaveBeenCalled();
      expect(f.record()).toEqual(ACCEPTED_IN);
    });
  });
});
