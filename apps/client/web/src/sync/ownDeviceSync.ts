// Replication of the messages table between the devices of one identity, over their sessions.
//
// A session with this identity's peer ID is trusted only once the device at the other end
// has proven it holds the identity's key for this very connection (`deviceProof`). Then each
// side pulls the other's change feed: one request in flight per device, answered in pages of
// parts applied strictly in order; progress per device only rises and never passes a part
// that failed to apply, which is retried after 5, 30 and 60 seconds. Local writes and applied
// changes that moved the feed push the other proven devices to pull.

import { invoke, type CrChange } from '../lib/bridge';
import { createLogger } from '../lib/logger';
import { incrementMetric } from '../lib/metrics';
import type { MessageStore } from '../messaging/messageStore';
import type { FeatureContext } from '../network/networkFeature';
import type { SessionAddress } from '../network/sessionAddress';
import { checkProof, makeProof, type ProofKeys } from './deviceProof';
import { changeCost, readChange } from './feedChange';
import { readFeedPage, type FeedPart } from './feedPages';
import { FeedProgress, progressKey } from './feedProgress';
import type {
  CrSyncRequestPeerMessage,
  CrSyncResponsePeerMessage,
  DeviceProofPeerMessage,
} from './syncMessages';
import { SyncPush } from './syncPush';
import { SyncStatus } from './syncStatus';

const log = createLogger('cr-sync');
const netLog = createLogger('webrtc');

/** Most changes taken in one part. */
export const MAX_RESPONSE_CHANGES = 10_000;
/** Budget of one part, in the units of `changeCost`. */
export const CHANGESET_BUDGET = 1_048_576;
/** An exchange whose answer stays silent this long failed: it is asked for again later. */
export const EXCHANGE_SILENCE_MS = 30_000;
/** Waits before asking again after a part failed to apply, one per failure in a row. */
export const RETRY_DELAYS_MS = [5_000, 30_000, 60_000] as const;
/** A bulk sender waits while more than this is queued on the channel, until it drains. */
const SEND_QUEUE_HIGH = 1024 * 1024;
const SEND_QUEUE_LOW = 256 * 1024;

const COPIED_REPLICA = 'another device uses this replica\u2019s site ID (copied data directory?)';

/** One other device of the identity with an open session. */
interface Device {
  readonly address: SessionAddress;
  readonly key: string;
  /** Whether it is proven, once the proof it sent has been checked; absent until one came. */
  proof: Promise<boolean> | null;
  /** Settles once this side's own proof went out: nothing of the feed may overtake it. */
  ownProof: Promise<void>;
  proven: boolean;
  /** It told this replica's own site ID: a copy of this data, neither served nor applied. */
  copied: boolean;
  // Pulling from it.
  inFlight: boolean;
  followUp: boolean;
  /** Progress when the current page was asked for: a page that moves nothing ends the pull. */
  pageFrom: number;
  severalPages: boolean;
  /** A page asked for before the one before it was applied (at most one). */
  pageAhead: boolean;
  /** Messages taken in since the pull began. */
  taken: number;
  failed: boolean;
  retries: number;
  silence: ReturnType<typeof setTimeout> | null;
  retry: ReturnType<typeof setTimeout> | null;
  applies: Promise<void>;
  // Answering it.
  answering: boolean;
}

export interface OwnDeviceSyncDeps {
  readonly messages: MessageStore;
  /** The identity's own X25519 public key (hex), once read. */
  ownX25519Key(): string | undefined;
  /** This replica's site ID, once read. */
  localSiteId(): string | null;
}

/** What the debug snapshot tells of replication. */
export interface OwnDeviceSyncDebug {
  readonly devices: { deviceId: string; proven: boolean }[];
  readonly progress: Record<string, number>;
  readonly partsReceived: number;
  readonly largestPartChars: number;
  readonly requestsSent: number;
}

export class OwnDeviceSync {
  readonly status = new SyncStatus();
  readonly progress = new FeedProgress();
  private readonly devices = new Map<string, Device>();
  private readonly push: SyncPush;
  private context: FeatureContext | null = null;
  private progressLoad: Promise<void> | null = null;
  private localFeedVersion = -1;
  private partsReceived = 0;
  private largestPartChars = 0;
  private requestsSent = 0;
  private stopped = false;
  private readonly takenInListeners = new Set<() => void>();
  private applying = 0;

  constructor(private readonly deps: OwnDeviceSyncDeps) {
    this.push = new SyncPush((skip) => this.sendPush(skip));
  }

  start(context: FeatureContext): void {
    this.context = context;
  }

  /** The progress records are read once, when another device first shows up. */
  private loadedProgress(): Promise<void> {
    this.progressLoad ??= this.progress.load();
    return this.progressLoad;
  }

  private proofKeys(context: FeatureContext): ProofKeys | null {
    const peerId = context.localPeerId;
    const x25519PublicHex = this.deps.ownX25519Key();
    return peerId === null || x25519PublicHex === undefined ? null : { peerId, x25519PublicHex };
  }

  stop(): void {
    this.stopped = true;
    this.push.stop();
    for (const device of this.devices.values()) this.clearTimers(device);
    this.devices.clear();
    void this.progress.flush();
  }

  /** Whether history is coming in from another device now: a request or parts under way. */
  isTakingIn(): boolean {
    return this.applying > 0 || [...this.devices.values()].some((device) => device.inFlight);
  }

  /** Told each time history stops coming in. */
  onTakenIn(listener: () => void): () => void {
    this.takenInListeners.add(listener);
    return () => this.takenInListeners.delete(listener);
  }

  private tellIfTakenIn(): void {
    if (this.isTakingIn()) return;
    for (const listener of [...this.takenInListeners]) listener();
  }

  /** A local write to the messages table: every proven device should pull. */
  scheduleSyncPush(): void {
    if (this.provenDevices().length > 0) this.push.schedule();
  }

  // ---- sessions ----

  async opened(address: SessionAddress, context: FeatureContext): Promise<void> {
    const key = progressKey(address);
    let proofSent!: () => void;
    this.devices.set(key, {
      address,
      key,
      proof: null,
      ownProof: new Promise<void>((resolve) => (proofSent = resolve)),
      proven: false,
      copied: false,
      inFlight: false,
      followUp: false,
      pageFrom: 0,
      severalPages: false,
      pageAhead: false,
      taken: 0,
      failed: false,
      retries: 0,
      silence: null,
      retry: null,
      applies: Promise.resolve(),
      answering: false,
    });
    try {
      await this.sendProof(address, context);
    } finally {
      proofSent();
    }
  }

  private async sendProof(address: SessionAddress, context: FeatureContext): Promise<void> {
    await this.loadedProgress();
    const keys = this.proofKeys(context);
    const localDevice = context.localDeviceId;
    const fingerprints = context.sessionAt(address)?.dtlsFingerprints() ?? null;
    if (keys === null || localDevice === null || fingerprints === null) {
      log.warn(`cannot prove this device to own device ${address.deviceId.slice(0, 8)}`);
      return;
    }
    try {
      const proof = await makeProof(keys, localDevice, address.deviceId, fingerprints);
      context.sendToSession(address, { type: 'device-proof', deviceId: localDevice, proof });
    } catch (error) {
      log.warn('failed to make device proof:', error);
    }
  }

  closed(address: SessionAddress): void {
    const device = this.devices.get(progressKey(address));
    if (!device) return;
    this.clearTimers(device);
    this.devices.delete(device.key);
    void this.progress.flush();
    this.showStatus();
  }

  // ---- peer messages ----

  onProof(context: FeatureContext, origin: SessionAddress, message: DeviceProofPeerMessage): void {
    const device = this.ownDevice(context, origin);
    if (!device || device.proof !== null) return;
    const keys = this.proofKeys(context);
    const localDevice = context.localDeviceId;
    const fingerprints = context.sessionAt(origin)?.dtlsFingerprints() ?? null;
    const checked =
      keys === null || localDevice === null || fingerprints === null
        ? Promise.resolve(false)
        : message.deviceId !== origin.deviceId
          ? Promise.resolve(false)
          : checkProof(keys, localDevice, origin.deviceId, fingerprints, message.proof);
    // Proven once the other device's proof holds and this side's own went out before it.
    device.proof = Promise.all([checked, device.ownProof]).then(([holds]) => {
      if (this.devices.get(device.key) !== device) return false;
      if (!holds) {
        netLog.warn(`device proof failed for ${origin.peerId.slice(0, 8)}`);
        return false;
      }
      device.proven = true;
      log.info(`own device ${origin.deviceId.slice(0, 8)} proven`);
      this.pull(device);
      return true;
    });
  }

  async onRequest(
    context: FeatureContext,
    origin: SessionAddress,
    message: CrSyncRequestPeerMessage,
  ): Promise<void> {
    const device = await this.provenDevice(context, origin, 'cr-sync-request');
    if (!device) return;
    if (this.isCopy(device, message.siteId)) return;
    await this.progress.noteSite(origin, message.siteId);
    if (device.answering) {
      netLog.warn(`dropped cr-sync-request from own device ${origin.deviceId.slice(0, 8)}: busy`);
      incrementMetric('webrtc.rate_limited');
      return;
    }
    device.answering = true;
    try {
      const parts = await readFeedPage(
        (sinceVersion, maxChanges) =>
          invoke('db_get_changes_since', { peerSiteId: message.siteId, sinceVersion, maxChanges }),
        message.sinceVersion,
      );
      for (const part of parts) {
        const session = context.sessionAt(origin);
        if (!session || this.devices.get(device.key) !== device) return;
        await session.waitForBufferedAmountLow(SEND_QUEUE_HIGH, SEND_QUEUE_LOW);
        if (!context.sendToSession(origin, { type: 'cr-sync-response', ...part })) return;
      }
    } catch (error) {
      log.warn('failed to get changes:', error);
    } finally {
      device.answering = false;
    }
  }

  async onResponse(
    context: FeatureContext,
    origin: SessionAddress,
    message: CrSyncResponsePeerMessage,
  ): Promise<void> {
    const device = await this.provenDevice(context, origin, 'cr-sync-response');
    if (!device || device.copied) return;
    this.partsReceived += 1;
    this.largestPartChars = Math.max(this.largestPartChars, message.wireChars);
    if (device.inFlight) this.armSilence(device);
    // The next page is asked for as soon as the last part of this one is in (its version is
    // known), so that the answer is read while this page is applied; at most one page ahead,
    // which bounds what waits here. Progress still moves only as parts apply.
    let askedNext = false;
    if (
      message.more === true &&
      device.inFlight &&
      !device.pageAhead &&
      message.dbVersion > device.pageFrom
    ) {
      device.severalPages = true;
      device.pageAhead = true;
      this.ask(device, message.dbVersion);
      askedNext = true;
    }
    // Parts apply strictly in the order they came.
    this.applying += 1;
    device.applies = device.applies.then(() => this.applyPart(device, message, askedNext));
    try {
      await device.applies;
    } finally {
      this.applying -= 1;
      this.tellIfTakenIn();
    }
  }

  async onPush(context: FeatureContext, origin: SessionAddress): Promise<void> {
    const device = await this.provenDevice(context, origin, 'cr-sync-push');
    if (device) this.pull(device);
  }

  // ---- pulling ----

  /** Asks the device for its feed, or, while an exchange runs, for one more after it. */
  private pull(device: Device): void {
    if (this.stopped || device.copied) return;
    if (device.inFlight || device.retry !== null) {
      device.followUp = true;
      return;
    }
    device.severalPages = false;
    device.pageAhead = false;
    device.taken = 0;
    this.ask(device);
  }

  private ask(device: Device, sinceVersion = this.progress.sinceVersion(device.address)): void {
    const siteId = this.deps.localSiteId();
    const context = this.context;
    if (siteId === null || context === null) return;
    device.inFlight = true;
    device.failed = false;
    device.pageFrom = sinceVersion;
    const sent = context.sendToSession(device.address, {
      type: 'cr-sync-request',
      siteId,
      sinceVersion: device.pageFrom,
    });
    if (!sent) {
      device.inFlight = false;
      return;
    }
    this.requestsSent += 1;
    this.armSilence(device);
    this.showStatus();
  }

  private async applyPart(
    device: Device,
    part: CrSyncResponsePeerMessage,
    askedNext: boolean,
  ): Promise<void> {
    if (device.failed || this.devices.get(device.key) !== device) return;
    try {
      await this.apply(device, part);
    } catch (error) {
      log.warn('failed to apply changes:', error);
      this.fail(device);
      return;
    }
    if (askedNext) device.pageAhead = false;
    if (part.more === undefined || askedNext || !device.inFlight) return;
    const from = device.pageFrom;
    if (part.more && this.progress.sinceVersion(device.address) > from) {
      device.severalPages = true;
      this.ask(device);
      return;
    }
    this.finish(device);
  }

  private async apply(device: Device, part: CrSyncResponsePeerMessage): Promise<void> {
    const peer8 = device.address.peerId.slice(0, 8);
    if (part.changes.length > MAX_RESPONSE_CHANGES) {
      const text = `rejected oversized cr-sync-response (${part.changes.length} changes) from ${peer8}`;
      netLog.warn(text);
      incrementMetric('webrtc.rejected');
      throw new Error(text);
    }
    const kept: CrChange[] = [];
    const ids: string[] = [];
    let total = 0;
    let firstLeftOut: CrChange | null = null;
    // A message's cells share its key: each key is read once per part.
    const keyIds = new Map<string, string | null>();
    for (const value of part.changes) {
      const reading = readChange(value, keyIds);
      if (!reading.ok) {
        if (reading.reason === 'table') {
          log.warn(`rejected change for disallowed table "${reading.table}"`);
        } else if (reading.reason === 'oversized') {
          log.warn('rejected change with oversized val field');
        } else {
          log.warn('rejected malformed change');
        }
        incrementMetric('sync.rejected_changes');
        continue;
      }
      total += changeCost(reading.change);
      if (total > CHANGESET_BUDGET) {
        firstLeftOut ??= reading.change;
        continue;
      }
      kept.push(reading.change);
      ids.push(reading.messageId);
    }
    if (firstLeftOut !== null) {
      log.warn(`rejected oversized changeset (${total} bytes) from ${peer8}`);
    }
    if (kept.length > 0) {
      const localVersion = await invoke('db_apply_changes', { changes: kept });
      if (localVersion > this.localFeedVersion) {
        // Changes this device did not have (or may not have had, before the first apply of
        // the run): the other devices may lack them too.
        this.push.schedule(device.key);
        this.localFeedVersion = localVersion;
      }
    }
    // Written once a page: each write is a commit of its own.
    const endOfPage = part.more !== undefined;
    await this.progress.advance(
      device.address,
      completeThrough(part, kept, firstLeftOut),
      endOfPage,
    );
    device.taken += await this.deps.messages.followFeed(ids, this.context?.localPeerId ?? null);
    this.showStatus();
  }

  private finish(device: Device): void {
    device.inFlight = false;
    device.retries = 0;
    this.clearSilence(device);
    if (device.followUp) {
      device.followUp = false;
      this.pull(device);
    }
    this.showStatus();
  }

  /** A part failed: the rest of the exchange is dropped, and the pull asks again later. */
  private fail(device: Device): void {
    device.failed = true;
    device.pageAhead = false;
    device.inFlight = false;
    device.followUp = false;
    this.clearSilence(device);
    const delay = RETRY_DELAYS_MS[Math.min(device.retries, RETRY_DELAYS_MS.length - 1)]!;
    device.retries += 1;
    device.retry = setTimeout(() => {
      device.retry = null;
      if (this.devices.get(device.key) === device) this.pull(device);
      this.showStatus();
    }, delay);
    this.showStatus();
  }

  private armSilence(device: Device): void {
    this.clearSilence(device);
    device.silence = setTimeout(() => {
      device.silence = null;
      if (!device.inFlight) return;
      // A device too busy to answer in time has not said it has nothing more: ending the
      // exchange here would leave the rest of its history behind until something else asks.
      log.info(`no answer from own device ${device.address.deviceId.slice(0, 8)}; asking again`);
      this.fail(device);
      this.tellIfTakenIn();
    }, EXCHANGE_SILENCE_MS);
  }

  private clearSilence(device: Device): void {
    if (device.silence !== null) clearTimeout(device.silence);
    device.silence = null;
  }

  private clearTimers(device: Device): void {
    this.clearSilence(device);
    if (device.retry !== null) clearTimeout(device.retry);
    device.retry = null;
  }

  // ---- pushing ----

  private sendPush(skip: ReadonlySet<string>): void {
    const context = this.context;
    if (context === null || this.stopped) return;
    for (const device of this.provenDevices()) {
      if (skip.has(device.key)) continue;
      if (context.sendToSession(device.address, { type: 'cr-sync-push' })) {
        log.info('pushed sync notification to same-identity device');
      }
    }
  }

  // ---- helpers ----

  private ownDevice(context: FeatureContext, origin: SessionAddress): Device | undefined {
    if (origin.peerId !== context.localPeerId) return undefined;
    return this.devices.get(progressKey(origin));
  }

  /** The device that sent a feed message, once its proof holds; refused otherwise. */
  private async provenDevice(
    context: FeatureContext,
    origin: SessionAddress,
    type: string,
  ): Promise<Device | undefined> {
    const device = this.ownDevice(context, origin);
    if (device && !device.proven && device.proof !== null) await device.proof;
    if (device?.proven && this.devices.get(device.key) === device) return device;
    netLog.warn(`rejected ${type} from unproven device ${origin.deviceId.slice(0, 8)}`);
    incrementMetric('webrtc.rejected');
    return undefined;
  }

  private isCopy(device: Device, siteId: string): boolean {
    const local = this.deps.localSiteId();
    if (local === null || local.toUpperCase() !== siteId.toUpperCase()) return false;
    if (!device.copied) log.warn(COPIED_REPLICA);
    device.copied = true;
    return true;
  }

  private provenDevices(): Device[] {
    return [...this.devices.values()].filter((device) => device.proven && !device.copied);
  }

  private showStatus(): void {
    const catchingUp = [...this.devices.values()].filter((d) => d.inFlight && d.severalPages);
    this.status.set({
      catchingUp: catchingUp.length > 0,
      messages: catchingUp.reduce((sum, device) => sum + device.taken, 0),
      paused: [...this.devices.values()].some((device) => device.retry !== null),
    });
  }

  debug(): OwnDeviceSyncDebug {
    return {
      devices: [...this.devices.values()].map((device) => ({
        deviceId: device.address.deviceId,
        proven: device.proven,
      })),
      progress: this.progress.versions(),
      partsReceived: this.partsReceived,
      largestPartChars: this.largestPartChars,
      requestsSent: this.requestsSent,
    };
  }
}

/**
 * The version of the device's feed this side is complete through after applying a part: what
 * the part names, or, when it names none, the highest version among the changes applied. When
 * the budget left changes out, only up to the version before the first of them.
 */
export function completeThrough(
  part: FeedPart | CrSyncResponsePeerMessage,
  kept: readonly CrChange[],
  firstLeftOut: CrChange | null,
): number {
  let version =
    part.dbVersion > 0 ? part.dbVersion : kept.reduce((high, c) => Math.max(high, c.dbVersion), 0);
  if (firstLeftOut !== null) version = Math.min(version, firstLeftOut.dbVersion - 1);
  return version;
}
