import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CrChange } from '../lib/bridge';
import { metrics } from '../lib/metrics';
import { MessageStore } from '../messaging/messageStore';
import { coreFails, deferred, FakeCore } from '../test/fakeCore';
import { fakeFeatureContext } from '../test/fakeFeatureContext';
import { proofText } from './deviceProof';
import { EXCHANGE_SILENCE_MS, OwnDeviceSync, RETRY_DELAYS_MS } from './ownDeviceSync';
import type { CrSyncResponsePeerMessage } from './syncMessages';

const LOCAL = 'a'.repeat(64);
const THIS_DEVICE = 'device-of-this-side';
const OTHER = { peerId: LOCAL, deviceId: 'dev-2' };
const OTHER_KEY = `${LOCAL}:dev-2`;
const LOCAL_SITE = '11111111111111111111111111111111';
const OTHER_SITE = '22222222222222222222222222222222';
// The fake session's fingerprints: this side's certificate, then the other device's.
const HERE_FP = 'sha-256 AA';
const THERE_FP = 'sha-256 BB';

const hex = (text: string) => Buffer.from(text, 'utf8').toString('hex');
const unhex = (text: string) => Buffer.from(text, 'hex').toString('utf8');

function pkOf(id: string): string {
  return `X'010B${id.length.toString(16).padStart(2, '0')}${hex(id)}'`.toUpperCase();
}

function change(id: string, dbVersion: number, over: Partial<CrChange> = {}): CrChange {
  return {
    table: 'messages',
    pk: pkOf(id),
    cid: 'body',
    val: 'hi',
    colVersion: 1,
    dbVersion,
    siteId: OTHER_SITE,
    cl: 1,
    seq: 0,
    ...over,
  };
}

function part(changes: unknown[], dbVersion: number, more?: boolean): CrSyncResponsePeerMessage {
  return {
    type: 'cr-sync-response',
    changes,
    dbVersion,
    ...(more === undefined ? {} : { more }),
    wireChars: JSON.stringify(changes).length,
  };
}

/** The proof the other device seals for this one over the fake connection. */
const GOOD_PROOF = hex(proofText('dev-2', THIS_DEVICE, THERE_FP, HERE_FP));

function fixture() {
  let localVersion = 100;
  const core = new FakeCore({
    encrypt_for_peer: ({ plaintext }: { plaintext: string }) => hex(plaintext),
    decrypt_from_peer: ({ ciphertextHex }: { ciphertextHex: string }) => unhex(ciphertextHex),
    db_get_cr_sync_states: [],
    db_save_cr_sync_state: null,
    db_get_changes_since: [],
    db_apply_changes: () => (localVersion += 1),
    db_get_messages_by_ids: [],
    db_delete_single_message: null,
  });
  const context = fakeFeatureContext(LOCAL, 'alice');
  const session = context.openChannel(LOCAL, 'dev-2');
  session.fingerprints = { local: HERE_FP, remote: THERE_FP };
  const messages = new MessageStore({ scheduleIdle: () => {} });
  const sync = new OwnDeviceSync({
    messages,
    ownX25519Key: () => 'e'.repeat(64),
    localSiteId: () => LOCAL_SITE,
  });
  sync.start(context);
  const sentOf = (type: string) =>
    session.sentMessages.filter((m) => m.type === type) as Record<string, unknown>[];
  const applied = () =>
    core.calls
      .filter((c) => c.command === 'db_apply_changes')
      .map((c) => (c.args as { changes: CrChange[] }).changes);
  const saved = () =>
    core.calls
      .filter((c) => c.command === 'db_save_cr_sync_state')
      .map((c) => c.args as Record<string, unknown>);
  /** Opens the session and takes the other device's (good) proof; resolves once proven. */
  const prove = async (proof = GOOD_PROOF) => {
    await sync.opened(OTHER, context);
    sync.onProof(context, OTHER, { type: 'device-proof', deviceId: 'dev-2', proof });
    await vi.waitFor(() => expect(sync.debug().devices[0]?.proven).toBe(true));
  };
  return { core, context, session, messages, sync, sentOf, applied, saved, prove };
}

describe('OwnDeviceSync', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('proves itself for this connection, and pulls once the other device has proven itself', async () => {
    const { sentOf, prove } = fixture();
    await prove();
    const [proof] = sentOf('device-proof');
    expect(proof?.deviceId).toBe(THIS_DEVICE);
    expect(unhex(proof?.proof as string)).toBe(
      `kelvoran-device-proof:${THIS_DEVICE}:dev-2:${HERE_FP}:${THERE_FP}`,
    );
    expect(sentOf('cr-sync-request')).toEqual([
      { type: 'cr-sync-request', siteId: LOCAL_SITE, sinceVersion: 0, v: 1 },
    ]);
  });

  it('sends nothing of the feed before its own proof has gone out', async () => {
    const { core, context, session, sync, sentOf } = fixture();
    const sealing = deferred<string>();
    core.answer('encrypt_for_peer', () => sealing.promise);
    const opening = sync.opened(OTHER, context);
    sync.onProof(context, OTHER, { type: 'device-proof', deviceId: 'dev-2', proof: GOOD_PROOF });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(sentOf('cr-sync-request')).toEqual([]);
    // Its request, sent after its proof, waits for this side to be ready rather than failing.
    const rejected = metrics.get('webrtc.rejected');
    const answering = sync.onRequest(context, OTHER, {
      type: 'cr-sync-request',
      siteId: OTHER_SITE,
      sinceVersion: 0,
    });
    sealing.resolve('abcd');
    await opening;
    await answering;
    expect(metrics.get('webrtc.rejected')).toBe(rejected);
    expect(core.commands).toContain('db_get_changes_since');
    await vi.waitFor(() => expect(sentOf('cr-sync-request')).toHaveLength(1));
    expect(session.sentMessages.map((m) => m.type).sort()).toEqual([
      'cr-sync-request',
      'cr-sync-response',
      'device-proof',
    ]);
    expect(session.sentMessages[0]?.type).toBe('device-proof');
  });

  it.each([
    ['made for another connection', hex(proofText('dev-2', THIS_DEVICE, 'sha-256 CC', HERE_FP))],
    ['made by this device (replayed)', hex(proofText(THIS_DEVICE, 'dev-2', HERE_FP, THERE_FP))],
    ['that does not open', 'ff'],
  ])('gives a session a proof %s no feed', async (_name, proof) => {
    const { core, context, sync, sentOf } = fixture();
    await sync.opened(OTHER, context);
    sync.onProof(context, OTHER, { type: 'device-proof', deviceId: 'dev-2', proof });
    const rejected = metrics.get('webrtc.rejected');
    await sync.onRequest(context, OTHER, {
      type: 'cr-sync-request',
      siteId: OTHER_SITE,
      sinceVersion: 0,
    });
    await sync.onResponse(context, OTHER, part([change('01JA', 5)], 5));
    expect(console.warn).toHaveBeenCalledWith(
      '[webrtc]',
      `device proof failed for ${LOCAL.slice(0, 8)}`,
    );
    expect(metrics.get('webrtc.rejected')).toBe(rejected + 2);
    expect(core.commands).not.toContain('db_get_changes_since');
    expect(core.commands).not.toContain('db_apply_changes');
    expect(sentOf('cr-sync-request')).toEqual([]);
  });

  it('refuses feed messages from a device that sent no proof', async () => {
    const { core, context, sync } = fixture();
    await sync.opened(OTHER, context);
    await sync.onRequest(context, OTHER, {
      type: 'cr-sync-request',
      siteId: OTHER_SITE,
      sinceVersion: 0,
    });
    expect(core.commands).not.toContain('db_get_changes_since');
  });

  it('applies parts in order, advances per device, and asks for the next page', async () => {
    const { context, sync, sentOf, applied, saved, prove } = fixture();
    await prove();
    await sync.onResponse(context, OTHER, part([change('01JA', 3), change('01JB', 4)], 4));
    await sync.onResponse(context, OTHER, part([change('01JC', 9)], 9, true));
    expect(applied()).toHaveLength(2);
    // Written once, at the end of the page.
    expect(saved()).toEqual([{ peerId: OTHER_KEY, siteId: '', lastSeenVersion: 9 }]);
    expect(sentOf('cr-sync-request').map((r) => r.sinceVersion)).toEqual([0, 9]);
    // A push while the exchange runs waits for its end, then makes one more request.
    await sync.onPush(context, OTHER);
    await sync.onPush(context, OTHER);
    expect(sentOf('cr-sync-request')).toHaveLength(2);
    await sync.onResponse(context, OTHER, part([], 9, false));
    expect(sentOf('cr-sync-request').map((r) => r.sinceVersion)).toEqual([0, 9, 9]);
  });

  it('tells when history stops coming in', async () => {
    const { context, sync, prove } = fixture();
    const done = vi.fn();
    sync.onTakenIn(done);
    await prove();
    expect(sync.isTakingIn()).toBe(true);
    await sync.onResponse(context, OTHER, part([change('01JA', 3)], 3, true));
    expect(sync.isTakingIn()).toBe(true);
    await sync.onResponse(context, OTHER, part([], 3, false));
    expect(sync.isTakingIn()).toBe(false);
    expect(done).toHaveBeenCalledOnce();
  });

  it('asks at most one page ahead of what is applied', async () => {
    const { core, context, sync, sentOf, prove } = fixture();
    await prove();
    const applying = deferred<number>();
    core.answer('db_apply_changes', () => applying.promise);
    const first = sync.onResponse(context, OTHER, part([change('01JA', 3)], 3, true));
    const second = sync.onResponse(context, OTHER, part([change('01JB', 6)], 6, true));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(sentOf('cr-sync-request').map((r) => r.sinceVersion)).toEqual([0, 3]);
    applying.resolve(200);
    await first;
    await second;
    expect(sentOf('cr-sync-request').map((r) => r.sinceVersion)).toEqual([0, 3, 6]);
  });

  it('drops bad changes with a count, applies the rest and moves past them', async () => {
    const { context, sync, applied, saved, prove } = fixture();
    await prove();
    const counted = metrics.get('sync.rejected_changes');
    const good = change('01JA', 6);
    await sync.onResponse(
      context,
      OTHER,
      part(
        [
          good,
          change('01JB', 6, { table: 'contacts' }),
          change('01JC', 7, { cid: 'nope' }),
          { ...change('01JD', 7), colVersion: 'x' },
        ],
        7,
        false,
      ),
    );
    expect(applied()).toEqual([[good]]);
    expect(metrics.get('sync.rejected_changes')).toBe(counted + 3);
    expect(console.warn).toHaveBeenCalledWith(
      '[cr-sync]',
      'rejected change for disallowed table "contacts"',
    );
    expect(console.warn).toHaveBeenCalledWith('[cr-sync]', 'rejected malformed change');
    expect(saved().at(-1)?.lastSeenVersion).toBe(7);
  });

  it('never passes a part that failed, shows the pause, and asks again after 5 s', async () => {
    const { core, context, sync, sentOf, saved, prove } = fixture();
    await prove();
    vi.useFakeTimers();
    core.answer('db_apply_changes', coreFails('database is locked'));
    await sync.onResponse(context, OTHER, part([change('01JA', 3)], 3));
    core.answer('db_apply_changes', 200);
    await sync.onResponse(context, OTHER, part([change('01JB', 8)], 8, false));
    expect(saved()).toEqual([]);
    expect(sync.status.getSnapshot().paused).toBe(true);
    expect(sentOf('cr-sync-request')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(RETRY_DELAYS_MS[0]);
    expect(sentOf('cr-sync-request').map((r) => r.sinceVersion)).toEqual([0, 0]);
    expect(sync.status.getSnapshot().paused).toBe(false);
  });

  it('asks again after a silent answer, from what was applied', async () => {
    const { context, sync, sentOf, prove } = fixture();
    await prove();
    vi.useFakeTimers();
    await sync.onResponse(context, OTHER, part([change('01JA', 3)], 3, true));
    expect(sentOf('cr-sync-request').map((r) => r.sinceVersion)).toEqual([0, 3]);
    await vi.advanceTimersByTimeAsync(EXCHANGE_SILENCE_MS + RETRY_DELAYS_MS[0]);
    expect(sentOf('cr-sync-request').map((r) => r.sinceVersion)).toEqual([0, 3, 3]);
    expect(sync.isTakingIn()).toBe(true);
  });

  it('takes progress from the changes when a part names no version, short of a budget cut', async () => {
    const { context, sync, saved, prove } = fixture();
    await prove();
    const big = 'x'.repeat(5000);
    const changes = Array.from({ length: 220 }, (_, i) => change(`01J${i}`, 10 + i, { val: big }));
    await sync.onResponse(context, OTHER, part(changes, 0, false));
    // About 200 changes of ~5,050 units fit 1,048,576; the first left out is not passed.
    const version = saved().at(-1)?.lastSeenVersion as number;
    expect(version).toBeGreaterThan(150);
    expect(version).toBeLessThan(10 + 219);
    expect(console.warn).toHaveBeenCalledWith(
      '[cr-sync]',
      expect.stringMatching(/^rejected oversized changeset \(\d+ bytes\) from aaaaaaaa$/),
    );
  });

  it('answers a request with its feed page, and drops one that comes while answering', async () => {
    const { core, context, session, sync, prove, sentOf } = fixture();
    await prove();
    core.answer('db_get_changes_since', ({ sinceVersion }: { sinceVersion: number }) =>
      sinceVersion < 5 ? [change('01JA', 5)] : [],
    );
    const limited = metrics.get('webrtc.rate_limited');
    let drained!: () => void;
    session.waitForBufferedAmountLow = () => new Promise<void>((resolve) => (drained = resolve));
    const request = { type: 'cr-sync-request', siteId: OTHER_SITE, sinceVersion: 2 } as const;
    const answering = sync.onRequest(context, OTHER, request);
    await vi.waitFor(() => expect(drained).toBeDefined());
    await sync.onRequest(context, OTHER, request);
    expect(metrics.get('webrtc.rate_limited')).toBe(limited + 1);
    drained();
    await answering;
    expect(sentOf('cr-sync-response')).toEqual([
      { type: 'cr-sync-response', changes: [change('01JA', 5)], dbVersion: 5, more: false, v: 1 },
    ]);
    expect(core.calls.find((c) => c.command === 'db_get_changes_since')?.args).toMatchObject({
      peerSiteId: OTHER_SITE,
      sinceVersion: 2,
    });
  });

  it('refuses a device that tells this replica’s own site ID, and restarts for a new replica', async () => {
    const { core, context, sync, saved, prove } = fixture();
    await prove();
    await sync.onRequest(context, OTHER, {
      type: 'cr-sync-request',
      siteId: LOCAL_SITE,
      sinceVersion: 0,
    });
    expect(console.warn).toHaveBeenCalledWith(
      '[cr-sync]',
      'another device uses this replica\u2019s site ID (copied data directory?)',
    );
    expect(core.commands).not.toContain('db_get_changes_since');

    const fresh = fixture();
    await fresh.prove();
    const ask = (siteId: string) =>
      fresh.sync.onRequest(fresh.context, OTHER, {
        type: 'cr-sync-request',
        siteId,
        sinceVersion: 0,
      });
    await ask(OTHER_SITE);
    await fresh.sync.onResponse(fresh.context, OTHER, part([change('01JA', 40)], 40, false));
    expect(fresh.saved().at(-1)).toMatchObject({ siteId: OTHER_SITE, lastSeenVersion: 40 });
    await ask('33333333333333333333333333333333');
    expect(fresh.saved().at(-1)).toMatchObject({
      siteId: '33333333333333333333333333333333',
      lastSeenVersion: 0,
    });
    expect(saved()).toEqual([]);
  });
});
