import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../lib/bridge';
import { metrics, type MetricName } from '../lib/metrics';
import { coreFails, FakeCore } from '../test/fakeCore';
import { fakeFeatureContext } from '../test/fakeFeatureContext';
import { createKeys, PENDING_KEY_PLACEHOLDER } from './keysFeature';

const LOCAL = '5'.repeat(64);
const PEER = 'a'.repeat(64);
const NEW_ID = 'b'.repeat(64);
const THIRD = 'c'.repeat(64);
const OWN_KEY = 'd'.repeat(64);
const KEY = 'e'.repeat(64);
const OTHER_KEY = 'f'.repeat(64);
const SIGNATURE = '1'.repeat(128);

const knownRow = (peerId: string, x25519Public: string) => ({
  peerId,
  x25519Public,
  firstSeen: 1,
  lastSeen: 2,
  displayName: '',
});

/** The keys feature started over a fake core whose pinned keys live in `pinned`. */
async function fixture(pinned: Record<string, string> = {}, validSignature = true) {
  const table = new Map(Object.entries(pinned));
  const core = new FakeCore({
    get_x25519_public_key: OWN_KEY,
    db_get_all_known_keys: () => [...table].map(([peerId, key]) => knownRow(peerId, key)),
    sign_key_exchange: SIGNATURE,
    verify_key_exchange: () => validSignature,
    db_get_known_key: ({ peerId }: { peerId: string }) => {
      const key = table.get(peerId);
      return key === undefined ? null : knownRow(peerId, key);
    },
    db_save_known_key: ({ peerId, x25519Public }: { peerId: string; x25519Public: string }) => {
      table.set(peerId, x25519Public);
      return null;
    },
  });
  const keys = createKeys({ now: () => 1234 });
  const context = fakeFeatureContext(LOCAL, 'Ada');
  await keys.feature.start?.(context);
  core.calls.length = 0;
  const deliver = async (fields: Record<string, unknown>, from = PEER) => {
    const route = keys.feature.handlers[fields.type as string]!;
    const checked = route.check(fields, from);
    if (checked.ok)
      await route.handle?.(context, from, checked.message, { peerId: from, deviceId: '' });
    return checked;
  };
  const exchange = (key: string, extra: Record<string, unknown> = {}) =>
    deliver({ type: 'key-exchange', x25519PublicKey: key, signature: SIGNATURE, ...extra });
  const before = new Map<MetricName, number>();
  for (const name of [
    'crypto.key_exchanges',
    'crypto.key_exchange_rejected',
    'crypto.key_warnings',
    'crypto.key_rotations',
  ] as const) {
    before.set(name, metrics.get(name));
  }
  const counted = (name: MetricName) => metrics.get(name) - (before.get(name) ?? 0);
  return { core, keys, context, table, deliver, exchange, counted };
}

describe('keys feature', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  afterEach(() => {
    setTransport(null);
  });

  describe('trust on first use', () => {
    it.each([
      ['no pinned key', {}, KEY, KEY, null],
      ['the same key pinned', { [PEER]: KEY }, KEY, KEY, null],
      ['the same key pinned in upper case', { [PEER]: KEY.toUpperCase() }, KEY, KEY, null],
      ['no pinned key, received in upper case', {}, KEY.toUpperCase(), KEY, null],
      ['another key pinned', { [PEER]: OTHER_KEY }, KEY, OTHER_KEY, OTHER_KEY],
      [
        'the placeholder of a rotation notice',
        { [PEER]: PENDING_KEY_PLACEHOLDER },
        KEY,
        PENDING_KEY_PLACEHOLDER,
        PENDING_KEY_PLACEHOLDER,
      ],
    ])('with %s', async (_name, pinned, received, pinnedAfter, warnedOld) => {
      const f = await fixture(pinned);
      const version = f.keys.actions.peerKeyVersion();
      await f.exchange(received);
      // The key is used whatever the pinned record says: the signature ties it to the peer.
      expect(f.keys.actions.getPeerX25519Key(PEER)).toBe(KEY);
      expect(f.keys.actions.peerKeyVersion()).toBeGreaterThan(version);
      expect(f.table.get(PEER)).toBe(pinnedAfter);
      expect(f.keys.actions.keyWarnings().get(PEER)).toEqual(
        warnedOld === null ? undefined : { oldKey: warnedOld, newKey: KEY },
      );
      expect(f.counted('crypto.key_exchanges')).toBe(1);
      expect(f.counted('crypto.key_warnings')).toBe(warnedOld === null ? 0 : 1);
    });

    it('pins on first use with its log line, and verifies with the sender as signer', async () => {
      const f = await fixture();
      await f.exchange(KEY);
      expect(f.core.calls[0]).toEqual({
        command: 'verify_key_exchange',
        args: { senderEd25519PubHex: PEER, x25519PublicHex: KEY, signatureHex: SIGNATURE },
      });
      expect(console.log).toHaveBeenCalledWith('[crypto]', 'verified X25519 key from aaaaaaaa...');
      expect(console.log).toHaveBeenCalledWith('[tofu]', 'pinned key for aaaaaaaa...');
    });

    it('never uses or stores a key whose signature does not verify', async () => {
      const f = await fixture({}, false);
      await f.exchange(KEY);
      expect(f.keys.actions.getPeerX25519Key(PEER)).toBeUndefined();
      expect(f.table.size).toBe(0);
      expect(f.counted('crypto.key_exchange_rejected')).toBe(1);
      expect(console.warn).toHaveBeenCalledWith(
        '[crypto]',
        'REJECTED X25519 key from aaaaaaaa... — invalid signature',
      );
    });

    it('lets the core’s verify failure reach the dispatcher', async () => {
      const f = await fixture();
      f.core.answer('verify_key_exchange', coreFails('invalid signature hex: bad'));
      await expect(f.exchange(KEY)).rejects.toThrow('invalid signature hex: bad');
      expect(f.keys.actions.getPeerX25519Key(PEER)).toBeUndefined();
    });

    it('accepts the key when the key store fails, logging why', async () => {
      const f = await fixture();
      f.core.answer('db_get_known_key', coreFails('database lock failed: x'));
      await f.exchange(KEY);
      expect(f.keys.actions.getPeerX25519Key(PEER)).toBe(KEY);
      expect(console.warn).toHaveBeenCalledWith(
        '[tofu]',
        'TOFU check failed — accepting key without verification:',
        expect.any(Error),
      );
    });

    it('pins the acknowledged key, after which the same key raises nothing', async () => {
      const f = await fixture({ [PEER]: OTHER_KEY });
      await f.exchange(KEY);
      await f.keys.actions.dismissKeyWarning(PEER);
      expect(f.table.get(PEER)).toBe(KEY);
      expect(f.keys.actions.keyWarnings().size).toBe(0);
      await f.exchange(KEY);
      expect(f.keys.actions.keyWarnings().size).toBe(0);
    });

    it('keeps the warning when the acknowledged key cannot be pinned', async () => {
      const f = await fixture({ [PEER]: OTHER_KEY });
      await f.exchange(KEY);
      f.core.answer('db_save_known_key', coreFails('upsert known_key failed: x'));
      vi.spyOn(console, 'error').mockImplementation(() => {});
      await f.keys.actions.dismissKeyWarning(PEER);
      expect(f.keys.actions.keyWarnings().get(PEER)).toEqual({ oldKey: OTHER_KEY, newKey: KEY });
    });

    it('checks two back-to-back exchanges of one peer one after the other', async () => {
      const f = await fixture();
      await Promise.all([f.exchange(KEY), f.exchange(KEY)]);
      // The second read sees the first pin: no warning, and the key pinned once then refreshed.
      expect(f.core.commands.filter((c) => c !== 'verify_key_exchange')).toEqual([
        'db_get_known_key',
        'db_save_known_key',
        'db_get_known_key',
        'db_save_known_key',
      ]);
      expect(f.keys.actions.keyWarnings().size).toBe(0);
    });
  });

  describe('announced versions', () => {
    it.each([
      ['a version text', '0.6.8', '0.6.8'],
      ['a text over 32 characters', 'v'.repeat(33), undefined],
      ['a number', 7, undefined],
    ])('records %s', async (_name, appVersion, recorded) => {
      const f = await fixture();
      await f.exchange(KEY, { appVersion });
      expect(f.keys.actions.peerVersions().get(PEER)).toBe(recorded);
      expect(f.context.onPeerVersion).toHaveBeenCalledTimes(recorded ? 1 : 0);
    });

    it('forgets a peer’s version when its channel closes', async () => {
      const f = await fixture();
      await f.exchange(KEY, { appVersion: '0.6.8' });
      f.keys.feature.onChannelClose?.(PEER, f.context);
      expect(f.keys.actions.peerVersions().size).toBe(0);
    });
  });

  describe('rotation notices', () => {
    const rotated = (overrides: Record<string, unknown> = {}) => ({
      type: 'key-rotated',
      oldPublicKey: PEER,
      newPublicKey: NEW_ID.toUpperCase(),
      signature: SIGNATURE,
      ...overrides,
    });

    it.each([
      ['a new peer ID', {}, PENDING_KEY_PLACEHOLDER],
      ['a peer ID already pinned (left alone)', { [NEW_ID]: OTHER_KEY }, OTHER_KEY],
      ['the old peer’s key known (not copied)', { [PEER]: KEY }, PENDING_KEY_PLACEHOLDER],
    ])('for %s', async (_name, pinned, pinnedForNew) => {
      const f = await fixture(pinned);
      await f.deliver(rotated());
      await f.deliver(rotated());
      expect(f.table.get(NEW_ID)).toBe(pinnedForNew);
      expect(f.keys.actions.keyRotations()).toEqual([
        { oldPeerId: PEER, newPeerId: NEW_ID, timestamp: 1234 },
      ]);
      expect(f.counted('crypto.key_rotations')).toBe(2);
      expect(f.core.calls[0]).toEqual({
        command: 'verify_key_exchange',
        args: { senderEd25519PubHex: PEER, x25519PublicHex: NEW_ID, signatureHex: SIGNATURE },
      });
    });

    it('drops a notice whose signature does not verify', async () => {
      const f = await fixture({}, false);
      await f.deliver(rotated());
      expect(f.keys.actions.keyRotations()).toEqual([]);
      expect(f.table.size).toBe(0);
      expect(f.counted('crypto.key_exchange_rejected')).toBe(1);
    });

    it('refuses a notice relayed by another peer', async () => {
      const f = await fixture();
      const checked = await f.deliver(rotated(), THIRD);
      expect(checked).toEqual({
        ok: false,
        refusal: {
          silent: false,
          tag: 'crypto',
          values: ['rejected key-rotated: sender cccccccc does not match oldPublicKey aaaaaaaa'],
        },
      });
      expect(f.core.calls).toEqual([]);
    });

    it('still shows a verified notice it cannot store', async () => {
      const f = await fixture();
      f.core.answer('db_save_known_key', coreFails('upsert known_key failed: x'));
      await f.deliver(rotated());
      expect(f.keys.actions.keyRotations()).toHaveLength(1);
      expect(console.warn).toHaveBeenCalledWith(
        '[tofu]',
        'failed to save rotated key:',
        expect.any(Error),
      );
    });

    it('dismisses every notice of one old peer ID', async () => {
      const f = await fixture();
      await f.deliver(rotated());
      await f.deliver(rotated({ newPublicKey: THIRD }));
      await f.deliver(rotated({ oldPublicKey: LOCAL }), LOCAL);
      f.keys.actions.dismissKeyRotation(PEER);
      expect(f.keys.actions.keyRotations().map((r) => r.oldPeerId)).toEqual([LOCAL]);
    });

    it('announces this side’s rotation to the peers with an open channel only', async () => {
      const f = await fixture();
      const open = f.context.openChannel(PEER);
      f.context.openChannel(THIRD).open = false;
      expect(f.keys.actions.broadcastKeyRotation(LOCAL, NEW_ID, SIGNATURE)).toBe(1);
      expect(open.sentMessages).toEqual([
        {
          type: 'key-rotated',
          oldPublicKey: LOCAL,
          newPublicKey: NEW_ID,
          signature: SIGNATURE,
          v: 1,
        },
      ]);
    });
  });

  describe('start-up and the key exchange sent', () => {
    it('loads pinned keys but never a placeholder, and the local key under the local ID', async () => {
      const f = await fixture({ [PEER]: KEY.toUpperCase(), [NEW_ID]: PENDING_KEY_PLACEHOLDER });
      expect(f.keys.actions.getPeerX25519Key(PEER)).toBe(KEY);
      expect(f.keys.actions.getPeerX25519Key(NEW_ID)).toBeUndefined();
      expect(f.keys.actions.getPeerX25519Key(LOCAL)).toBe(OWN_KEY);
      expect(f.keys.knownKeyRows()).toHaveLength(2);
    });

    it('sends the signed local key with the application version on every session open', async () => {
      const f = await fixture();
      const session = f.context.openChannel(PEER);
      await f.keys.feature.onSessionOpen?.({ peerId: PEER, deviceId: '' }, f.context);
      await f.keys.feature.onSessionOpen?.({ peerId: PEER, deviceId: '' }, f.context);
      expect(f.core.calls[0]).toEqual({
        command: 'sign_key_exchange',
        args: { x25519PublicHex: OWN_KEY },
      });
      expect(session.sentMessages).toEqual(
        Array(2).fill({
          type: 'key-exchange',
          x25519PublicKey: OWN_KEY,
          signature: SIGNATURE,
          appVersion: '0.6.8',
          v: 1,
        }),
      );
    });

    it('sends nothing when the key cannot be signed, or is unknown', async () => {
      const f = await fixture();
      const session = f.context.openChannel(PEER);
      f.core.answer('sign_key_exchange', coreFails('No identity loaded'));
      const error = vi.spyOn(console, 'error').mockImplementation(() => {});
      await f.keys.feature.onSessionOpen?.({ peerId: PEER, deviceId: '' }, f.context);
      expect(error).toHaveBeenCalledWith(
        '[crypto]',
        'failed to sign key exchange — skipping (unsigned keys are a MITM risk):',
        expect.any(Error),
      );
      new FakeCore({ get_x25519_public_key: coreFails('No identity loaded') }).answer(
        'db_get_all_known_keys',
        [],
      );
      const keyless = createKeys();
      await keyless.feature.start?.(f.context);
      await keyless.feature.onSessionOpen?.({ peerId: PEER, deviceId: '' }, f.context);
      expect(session.sentMessages).toEqual([]);
    });
  });
});
