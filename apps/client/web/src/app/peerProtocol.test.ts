import { beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { metrics } from '../lib/metrics';
import { MAX_SEALED_BODY_CHARS } from '../messaging/chatChecks';
import { createDispatcher, joinRoutes } from '../network/dispatch';
import type { FeatureContext } from '../network/networkFeature';
import type { PeerMessageRoute } from '../network/peerMessageRoute';
import { RateLimiter } from '../network/rateLimiter';
import { buildSession } from './session';

const PEER = 'a'.repeat(64);
const OTHER = 'b'.repeat(64);
const KEY = 'c'.repeat(64);

const CONTEXT = { name: 'context' } as unknown as FeatureContext;

/** The dispatch of the session's features, every handler replaced by a recording one. */
function fixture() {
  const handled: { type: string; from: string; message: unknown }[] = [];
  const handlers: Record<string, Mock> = {};
  const routes: Record<string, PeerMessageRoute<FeatureContext, unknown>> = {};
  for (const [type, route] of Object.entries(joinRoutes(buildSession().features))) {
    handlers[type] = vi.fn((_context: FeatureContext, from: string, message: unknown) => {
      handled.push({ type, from, message });
    });
    routes[type] = { ...route, handle: handlers[type] };
  }
  const dispatch = createDispatcher<FeatureContext>({ routes, rateLimiter: new RateLimiter() });
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  const counts = () => ({
    rejected: metrics.get('webrtc.rejected'),
    limited: metrics.get('webrtc.rate_limited'),
  });
  const before = counts();
  return {
    handled,
    handlers,
    warn,
    send: (message: unknown, from = PEER) =>
      dispatch(CONTEXT, from, typeof message === 'string' ? message : JSON.stringify(message)),
    sendRaw: (data: unknown) => dispatch(CONTEXT, PEER, data),
    counted: () => {
      const now = counts();
      return { rejected: now.rejected - before.rejected, limited: now.limited - before.limited };
    },
  };
}

const chat = (fields: Record<string, unknown> = {}) => ({
  type: 'chat',
  message: {
    id: '01HZZZZZZZZZZZZZZZZZZZZZZZ',
    senderPeerId: PEER,
    recipientPeerId: OTHER,
    senderName: 'Ada',
    body: 'hello',
    timestamp: 1,
    encrypted: false,
    ...fields,
  },
});

describe('dispatch of the session’s peer messages', () => {
  beforeEach(() => {
    vi.spyOn(console, 'debug').mockImplementation(() => {});
  });

  describe('envelope', () => {
    it.each([
      [
        'oversized text',
        'a'.repeat(512 * 1024 + 1),
        ['rejected oversized message from aaaaaaaa...'],
      ],
      ['oversized UTF-8', 'é'.repeat(262_145), ['rejected oversized message from aaaaaaaa...']],
      ['text that is not JSON', '{"type": "chat"', ['invalid message from', 'aaaaaaaa']],
      ['a binary message', new Uint8Array([123, 125]).buffer, ['invalid message from', 'aaaaaaaa']],
      ['a bare string', '"chat"', ['rejected message without type from', 'aaaaaaaa']],
      ['a bare number', '7', ['rejected message without type from', 'aaaaaaaa']],
      ['an empty type', '{"type":""}', ['rejected message without type from', 'aaaaaaaa']],
      [
        'an unknown type',
        '{"type":"gossip","v":1}',
        ['rejected unknown message type from', 'aaaaaaaa'],
      ],
    ])('drops %s with its warning and counts it', async (_name, data, values) => {
      const f = fixture();
      await f.sendRaw(data);
      expect(f.warn.mock.calls).toEqual([['[webrtc]', ...values]]);
      expect(f.counted()).toEqual({ rejected: 1, limited: 0 });
      expect(f.handled).toEqual([]);
    });

    it('notes a newer protocol version and handles the message all the same', async () => {
      const f = fixture();
      await f.send({ type: 'typing', isTyping: true, v: 2 });
      expect(f.warn.mock.calls).toEqual([
        ['[webrtc]', 'peer aaaaaaaa uses protocol v2 (we support v1)'],
      ]);
      expect(f.handled).toEqual([
        { type: 'typing', from: PEER, message: { type: 'typing', isTyping: true } },
      ]);
    });

    it('hands voice messages to the call bridge whatever their version, never limited', async () => {
      const f = fixture();
      for (let i = 0; i < 50; i++) {
        await f.send({ type: 'voice-ice', v: 3, candidate: `candidate ${i}`, mid: '0' });
      }
      expect(f.handlers['voice-ice']).toHaveBeenCalledTimes(50);
      expect(f.warn).not.toHaveBeenCalled();
      expect(f.counted()).toEqual({ rejected: 0, limited: 0 });
    });
  });

  describe('rate limits', () => {
    it('drops the 21st "typing" of a window, counting it and logging nothing', async () => {
      const f = fixture();
      for (let i = 0; i < 21; i++) await f.send({ type: 'typing', isTyping: i % 2 === 0 });
      expect(f.handlers.typing).toHaveBeenCalledTimes(20);
      expect(f.counted()).toEqual({ rejected: 0, limited: 1 });
      expect(f.warn).not.toHaveBeenCalled();
    });

    it('shares one "call" budget of 10 among the four call types', async () => {
      const f = fixture();
      const messages = [
        { type: 'call-offer', mediaType: 'audio' },
        { type: 'screen-share', sharing: true },
        { type: 'call-answer', accepted: false },
        { type: 'call-end' },
      ];
      for (let i = 0; i < 12; i++) await f.send(messages[i % 4]);
      expect(f.handled).toHaveLength(10);
      expect(f.counted()).toEqual({ rejected: 0, limited: 2 });
      // Another peer has its own budget.
      await f.send({ type: 'call-offer', mediaType: 'video' }, OTHER);
      expect(f.handled).toHaveLength(11);
    });

    it('counts a message against its budget before checking its fields', async () => {
      const f = fixture();
      for (let i = 0; i < 10; i++) await f.send({ type: 'presence', status: 'busy' });
      await f.send({ type: 'presence', status: 'online' });
      expect(f.handled).toEqual([]);
      expect(f.counted()).toEqual({ rejected: 0, limited: 1 });
    });
  });

  describe('field checks', () => {
    const webrtc = (text: string) => ['[webrtc]', text, 'aaaaaaaa'];
    const longName = 'n'.repeat(51);
    it.each<[string, Record<string, unknown>, 'handled' | 'silent' | unknown[]]>([
      ['a chat message', chat(), 'handled'],
      [
        'a chat message from another sender',
        chat({ senderPeerId: OTHER }),
        webrtc('rejected invalid chat message from'),
      ],
      [
        'a chat without timestamp',
        chat({ timestamp: '1' }),
        webrtc('rejected invalid chat message from'),
      ],
      [
        'a plain body of 5001 characters',
        chat({ body: 'x'.repeat(5001) }),
        webrtc('rejected invalid chat message from'),
      ],
      [
        'a sealed body of 5001 characters',
        chat({ body: 'ab'.repeat(2500) + 'a', encrypted: true }),
        'handled',
      ],
      [
        'a sealed body over its bound',
        chat({ body: 'a'.repeat(MAX_SEALED_BODY_CHARS + 1), encrypted: true }),
        webrtc('rejected invalid chat message from'),
      ],
      [
        '1001 delivered IDs',
        { type: 'message-delivered', messageIds: Array(1001).fill('m') },
        'silent',
      ],
      ['a read ID that is a number', { type: 'message-read', messageIds: ['m', 1] }, 'silent'],
      ['typing that is not a boolean', { type: 'typing', isTyping: 'yes' }, 'silent'],
      ['presence "busy"', { type: 'presence', status: 'busy' }, 'silent'],
      [
        'a 33-character emoji',
        { type: 'message-reaction', messageId: 'm', emoji: 'e'.repeat(33) },
        'silent',
      ],
      ['an empty edit', { type: 'message-edit', messageId: 'm', newBody: '' }, 'silent'],
      ['deleted IDs that are no list', { type: 'message-deleted', messageIds: 'm' }, 'silent'],
      [
        'a negative timer',
        { type: 'set-disappearing-timer', duration: -1 },
        webrtc('rejected invalid set-disappearing-timer from'),
      ],
      ['a zero timer', { type: 'set-disappearing-timer', duration: 0 }, 'handled'],
      ['a 50-character name', { type: 'contact-request', displayName: 'n'.repeat(50) }, 'handled'],
      [
        'a 51-character name in a request',
        { type: 'contact-request', displayName: longName },
        webrtc('rejected contact-request with empty displayName from'),
      ],
      [
        'an empty name in a response',
        { type: 'contact-response', accepted: true, displayName: '' },
        webrtc('rejected contact-response with invalid displayName from'),
      ],
      [
        'a short key',
        { type: 'key-exchange', x25519PublicKey: 'ab', signature: 's' },
        webrtc('rejected invalid key-exchange from'),
      ],
      [
        'a key exchange',
        { type: 'key-exchange', x25519PublicKey: KEY.toUpperCase(), signature: 's' },
        'handled',
      ],
      [
        'a rotation of someone else’s key',
        { type: 'key-rotated', oldPublicKey: OTHER, newPublicKey: KEY, signature: 's' },
        ['[crypto]', 'rejected key-rotated: sender aaaaaaaa does not match oldPublicKey bbbbbbbb'],
      ],
      [
        'a rotation with no signature',
        { type: 'key-rotated', oldPublicKey: PEER, newPublicKey: KEY, signature: '' },
        webrtc('rejected invalid key-rotated from'),
      ],
      [
        '257 group members',
        { type: 'group-invite', group: { id: 'g', name: 'G', members: Array(257).fill(PEER) } },
        webrtc('rejected invalid group invite from'),
      ],
      [
        'a group without a name',
        { type: 'group-invite', group: { id: 'g', members: [] } },
        webrtc('rejected invalid group invite from'),
      ],
      [
        'a removal without a member',
        { type: 'group-member-removed', groupId: 'g' },
        webrtc('rejected invalid group-member-removed from'),
      ],
      [
        'a leave without a group',
        { type: 'group-leave' },
        webrtc('rejected invalid group-leave from'),
      ],
      [
        'a sync request for another conversation',
        { type: 'sync-request', conversationWith: OTHER, knownIds: [] },
        webrtc('rejected invalid sync-request from'),
      ],
      [
        '5001 known IDs',
        { type: 'sync-request', conversationWith: PEER, knownIds: Array(5001).fill('m') },
        webrtc('rejected invalid sync-request from'),
      ],
      [
        '2001 synced messages',
        { type: 'sync-response', messages: Array(2001).fill({}) },
        webrtc('rejected invalid sync-response from'),
      ],
      [
        'a fractional version',
        { type: 'cr-sync-request', siteId: 's', sinceVersion: 1.5 },
        webrtc('rejected invalid cr-sync-request from'),
      ],
      [
        'changes that are no list',
        { type: 'cr-sync-response', changes: {} },
        webrtc('rejected invalid cr-sync-response from'),
      ],
      [
        'a fractional chunk index',
        { type: 'file-chunk', fileId: 'f', chunkIndex: 1.5, totalChunks: 2, data: '' },
        webrtc('rejected invalid file-chunk from'),
      ],
      [
        'a file offer of 0 bytes',
        { type: 'file-offer', fileId: 'f', fileName: 'a', fileSize: 0 },
        webrtc('rejected invalid file-offer from'),
      ],
      [
        '101 server URLs',
        { type: 'known-servers', urls: Array(101).fill('wss://a.example') },
        'silent',
      ],
      ['a contact removal', { type: 'contact-remove' }, 'handled'],
    ])('%s', async (_name, message, outcome) => {
      const f = fixture();
      await f.send(message);
      if (outcome === 'handled') {
        expect(f.handled.map((h) => h.type)).toEqual([message.type]);
        expect(f.counted().rejected).toBe(0);
        return;
      }
      expect(f.handled).toEqual([]);
      if (outcome === 'silent') {
        expect(f.warn).not.toHaveBeenCalled();
        expect(f.counted().rejected).toBe(0);
      } else {
        expect(f.warn.mock.calls).toEqual([outcome]);
        expect(f.counted().rejected).toBe(1);
      }
    });

    it('hands handlers only the checked fields of a typed message', async () => {
      const f = fixture();
      await f.send({ type: 'typing', isTyping: false, extra: 'dropped' });
      await f.send({ type: 'resume-reject', fileId: 'f', reason: 'weird' });
      expect(f.handled.map((h) => h.message)).toEqual([
        { type: 'typing', isTyping: false },
        { type: 'resume-reject', fileId: 'f', reason: 'unknown' },
      ]);
    });
  });

  describe('handlers', () => {
    it('settles when an asynchronous handler has finished', async () => {
      const f = fixture();
      const steps: string[] = [];
      f.handlers.typing!.mockImplementation(async () => {
        await Promise.resolve();
        steps.push('handler done');
      });
      await f.send({ type: 'typing', isTyping: true });
      steps.push('dispatch settled');
      expect(steps).toEqual(['handler done', 'dispatch settled']);
    });

    it.each([
      [
        'throws',
        () => {
          throw new Error('broken');
        },
      ],
      ['rejects', () => Promise.reject(new Error('broken'))],
    ])('ends a message whose handler %s as invalid', async (_name, failure) => {
      const f = fixture();
      f.handlers['contact-remove']!.mockImplementation(failure);
      await expect(f.send({ type: 'contact-remove' })).resolves.toBeUndefined();
      expect(f.warn.mock.calls).toEqual([['[webrtc]', 'invalid message from', 'aaaaaaaa']]);
      expect(f.counted().rejected).toBe(1);
    });
  });
});
