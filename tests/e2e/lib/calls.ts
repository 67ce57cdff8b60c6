// Calls as a user makes them: the header's call buttons, the incoming banner, the call bar and
// panel, found by their labels; and what the page's debug hook tells of the current call and
// of a peer's RTP counters (`__kelvoranNetwork.snapshot().calls`, `callStats(peerId)`).
//
// Pages made here also note every track the page ever opened (camera, microphone, screen), so
// a test can tell that none is left live once a call ended, whatever the call kept.
import type { BrowserContext, Locator, Page } from 'playwright-core';
import { setTimeout as sleep } from 'node:timers/promises';
import { conversation, messageRows, PEER_TIMEOUT_MS } from './conversation.js';
import type { HeadlessHost } from './headlessHost.js';
import type { Scene } from './scene.js';
import { createIdentity, submitUnlock, waitForFrame } from './screens.js';

/** Devices opening, a renegotiation and the first packets on a busy two-core machine. */
export const CALL_TIMEOUT_MS = 30_000;

export interface MediaCounts {
  senders: number;
  sendersWithTrack: number;
  transceivers: number;
  liveTransceivers: number;
  offerChars: number;
}

export interface CallDebug {
  state: 'ringing' | 'active' | null;
  peerId: string | null;
  mediaType: 'audio' | 'video' | null;
  direction: 'outgoing' | 'incoming' | null;
  startedAt: number | null;
  isMuted: boolean;
  isVideoOff: boolean;
  isScreenSharing: boolean;
  remoteIsScreenSharing: boolean;
  callSenders: number;
  localTracks: { kind: string; readyState: string; enabled: boolean }[];
  remoteTracks: { kind: string; readyState: string; muted: boolean }[];
  botVoice: boolean;
  media: MediaCounts | null;
}

export interface RtpCounters {
  packets: number;
  bytes: number;
  frames: number;
  frameWidth: number;
  frameHeight: number;
  energy: number;
}

export interface CallStats {
  inbound: { audio: RtpCounters; video: RtpCounters };
  outbound: { audio: RtpCounters; video: RtpCounters };
  media: MediaCounts | null;
}

interface CallHook {
  __kelvoranNetwork?: {
    snapshot(): { calls: CallDebug; metrics?: Record<string, number> };
    callStats(peerId: string): Promise<CallStats>;
  };
  __openedMedia?: () => { kind: string; readyState: string }[];
  __connections?: () => RTCPeerConnection[];
}

/** Runs in the page before its scripts: keeps every track the page's media calls hand out. */
function noteOpenedMedia(): void {
  const devices = navigator.mediaDevices;
  if (!devices) return;
  const opened: MediaStreamTrack[] = [];
  for (const name of ['getUserMedia', 'getDisplayMedia'] as const) {
    const original = devices[name].bind(devices) as (
      constraints?: MediaStreamConstraints,
    ) => Promise<MediaStream>;
    devices[name] = async (constraints?: MediaStreamConstraints) => {
      const stream = await original(constraints);
      opened.push(...stream.getTracks());
      return stream;
    };
  }
  (window as unknown as CallHook).__openedMedia = () =>
    opened.map((track) => ({ kind: track.kind, readyState: track.readyState }));
  // The page's peer connections, for the failure report.
  const connections: RTCPeerConnection[] = [];
  const Original = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends Original {
    constructor(configuration?: RTCConfiguration) {
      super(configuration);
      connections.push(this);
    }
  };
  (window as unknown as CallHook).__connections = () => connections;
}

/** The page's peer connections as a failure report shows them: states and transceivers. */
export function describeConnections(page: Page): Promise<string> {
  return page.evaluate(() => {
    const all = (window as unknown as CallHook).__connections?.() ?? [];
    return JSON.stringify(
      all
        .filter((pc) => pc.connectionState !== 'closed')
        .map((pc) => ({
          signaling: pc.signalingState,
          connection: pc.connectionState,
          transceivers: pc.getTransceivers().map((t) => ({
            mid: t.mid,
            direction: t.direction,
            current: t.currentDirection,
            sending: t.sender.track?.kind ?? null,
            receiving: `${t.receiver.track.kind}:${t.receiver.track.readyState}:${t.receiver.track.muted ? 'muted' : 'flowing'}`,
          })),
        })),
      null,
      1,
    );
  });
}

export interface CallPeer {
  readonly name: string;
  host: HeadlessHost;
  page: Page;
  readonly context: BrowserContext;
  readonly peerId: string;
  readonly dataDir: string;
  readonly password: string;
}

async function openPage(scene: Scene, name: string, host: HeadlessHost, context?: BrowserContext) {
  const page = await scene.page(name, context);
  await page.addInitScript(noteOpenedMedia);
  await page.goto(host.url);
  return page;
}

/** A host on a fresh data directory and a page whose opened media are noted; a new identity. */
export async function startCallPeer(
  scene: Scene,
  name: string,
  password: string,
): Promise<CallPeer> {
  const dataDir = await scene.tempDir();
  const host = await scene.host(`host ${name}`, dataDir);
  const page = await openPage(scene, name, host);
  await createIdentity(page, name, password);
  const { public_key } = await host.invoke<{ public_key: string }>('get_identity_info');
  return { name, host, page, context: page.context(), peerId: public_key, dataDir, password };
}

/** The application closed at once: its host killed, its page gone. */
export async function killPeer(peer: CallPeer): Promise<void> {
  await peer.host.stop();
  await peer.page.close();
}

/** The host back on the same data directory and port, a page in the same storage, unlocked. */
export async function restartPeer(scene: Scene, peer: CallPeer): Promise<void> {
  peer.host = await scene.host(`host ${peer.name} again`, peer.dataDir, { port: peer.host.port });
  peer.page = await openPage(scene, `${peer.name} again`, peer.host, peer.context);
  await submitUnlock(peer.page, peer.password);
  await waitForFrame(peer.page);
}

// ---- the interface ----

/** "Audio call" or "Video call" in the open conversation's header. */
export function headerCallButton(page: Page, label: 'Audio call' | 'Video call'): Locator {
  return conversation(page).getByRole('button', { name: label, exact: true });
}

/** The panel of an outgoing ringing or active call in its conversation. */
export function callPanel(page: Page): Locator {
  return page.getByRole('region', { name: /^Call with / });
}

/** The call bar above the main area, shown while the call's conversation is not. */
export function callBar(page: Page): Locator {
  return page.getByRole('region', { name: 'Current call', exact: true });
}

/** The incoming banner in the caller's conversation. */
export function incomingBanner(page: Page): Locator {
  return conversation(page).getByRole('alert').filter({ hasText: ' is calling (' });
}

export function callControl(area: Locator, label: string): Locator {
  return area.getByRole('button', { name: label, exact: true });
}

/** The conversation's rows drawing a call-event record whose text matches. */
export function callEventRows(page: Page, text: RegExp | string): Locator {
  return messageRows(page).filter({ hasText: text });
}

/** "Video call — 4s", "Voice call — 1m 2s": a completed call with its duration. */
export const completedCall = (kind: 'Video' | 'Voice') =>
  new RegExp(`${kind} call — (\\d+h )?(\\d+m )?\\d+s`);

/** Waits until the conversation draws `count` rows matching `text`. */
export async function waitForCallEvents(page: Page, text: RegExp | string, count: number) {
  const rows = callEventRows(page, text);
  const deadline = Date.now() + CALL_TIMEOUT_MS;
  while ((await rows.count()) !== count) {
    if (Date.now() > deadline) {
      throw new Error(`${count} rows of ${text} expected, ${await rows.count()} drawn`);
    }
    await sleep(200);
  }
}

// ---- the debug hook ----

export function callDebug(page: Page): Promise<CallDebug> {
  return page.evaluate(() => (window as unknown as CallHook).__kelvoranNetwork!.snapshot().calls);
}

export function metric(page: Page, name: string): Promise<number> {
  return page.evaluate(
    (name) => (window as unknown as CallHook).__kelvoranNetwork!.snapshot().metrics?.[name] ?? 0,
    name,
  );
}

export function callStats(page: Page, peerId: string): Promise<CallStats> {
  return page.evaluate(
    (peerId) => (window as unknown as CallHook).__kelvoranNetwork!.callStats(peerId),
    peerId,
  );
}

/** The tracks the page opened that are still live. */
export async function liveOpenedTracks(page: Page): Promise<string[]> {
  const tracks = await page.evaluate(() => (window as unknown as CallHook).__openedMedia?.());
  if (!tracks) throw new Error('the page notes no opened media');
  return tracks.filter((track) => track.readyState === 'live').map((track) => track.kind);
}

/** Waits until the hook's call satisfies `accepts`; answers it. */
export async function waitForCall(
  page: Page,
  accepts: (call: CallDebug) => boolean,
  what: string,
  timeoutMs = CALL_TIMEOUT_MS,
): Promise<CallDebug> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const call = await callDebug(page);
    if (accepts(call)) return call;
    if (Date.now() > deadline) throw new Error(`${what}: ${JSON.stringify(call)}`);
    await sleep(150);
  }
}

export const noCall = (page: Page) => waitForCall(page, (call) => call.state === null, 'no call');

/** Connected: active, and the first remote packet arrived. */
export const connected = (page: Page) =>
  waitForCall(page, (call) => call.state === 'active' && call.startedAt !== null, 'connected');

type Pick = (stats: CallStats) => number;

export const inAudioPackets: Pick = (s) => s.inbound.audio.packets;
export const inVideoPackets: Pick = (s) => s.inbound.video.packets;
export const inVideoFrames: Pick = (s) => s.inbound.video.frames;
export const inAudioEnergy: Pick = (s) => s.inbound.audio.energy;

/** Waits until the counter rose by more than `by` from its value now. */
export async function waitForRise(
  page: Page,
  peerId: string,
  pick: Pick,
  what: string,
  by = 0,
  timeoutMs = CALL_TIMEOUT_MS,
): Promise<void> {
  const start = pick(await callStats(page, peerId));
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    await sleep(250);
    const now = pick(await callStats(page, peerId));
    if (now - start > by) return;
    if (Date.now() > deadline) throw new Error(`${what} did not rise: ${start} → ${now}`);
  }
}

/** How much the counter rose over `ms`. */
export async function riseOver(page: Page, peerId: string, pick: Pick, ms: number) {
  const start = pick(await callStats(page, peerId));
  await sleep(ms);
  return pick(await callStats(page, peerId)) - start;
}

/** Both sides connected after the callee's Accept in `area` (its bar or banner). */
export async function acceptIn(area: Locator, caller: Page, callee: Page): Promise<void> {
  await callControl(area, 'Accept').click({ timeout: PEER_TIMEOUT_MS });
  await Promise.all([connected(caller), connected(callee)]);
}

// ---- ringing within the callee's budget ----

/** A callee refuses a peer's sixth ring within a minute (and draws nothing of it). */
const RINGS_PER_WINDOW = 5;
const RING_WINDOW_MS = 60_000;
/** The callee counts a ring from when it arrives, a little after the click. */
const RING_MARGIN_MS = 2_000;

/** Keeps each caller's rings to each callee within the callee's budget, waiting when needed. */
export class RingPacer {
  private readonly rings = new Map<string, number[]>();

  /** Milliseconds until `caller` may ring `callee` again. */
  delay(caller: CallParty, callee: CallParty): number {
    const key = `${caller.peerId}>${callee.peerId}`;
    const recent = (this.rings.get(key) ?? []).filter(
      (at) => Date.now() - at < RING_WINDOW_MS + RING_MARGIN_MS,
    );
    this.rings.set(key, recent);
    if (recent.length < RINGS_PER_WINDOW) return 0;
    return recent[recent.length - RINGS_PER_WINDOW]! + RING_WINDOW_MS + RING_MARGIN_MS - Date.now();
  }

  /** Of two peers, which calls the other first: the one whose turn comes soonest. */
  order<T extends CallParty>(a: T, b: T): [caller: T, callee: T] {
    return this.delay(b, a) < this.delay(a, b) ? [b, a] : [a, b];
  }

  /** Waits for `caller`'s turn and counts a ring from now. */
  async ring(caller: CallParty, callee: CallParty): Promise<void> {
    const wait = this.delay(caller, callee);
    if (wait > 0) await sleep(wait);
    this.rings.get(`${caller.peerId}>${callee.peerId}`)!.push(Date.now());
  }
}

export interface CallParty {
  readonly peerId: string;
}

/** `caller` rings `callee` from its header, within the budget. */
export async function ring(
  pacer: RingPacer,
  caller: CallParty & { page: Page },
  callee: CallParty,
  label: 'Audio call' | 'Video call',
): Promise<void> {
  await pacer.ring(caller, callee);
  await headerCallButton(caller.page, label).click({ timeout: PEER_TIMEOUT_MS });
}

// ---- holding call messages on the wire ----

interface HeldWindow {
  __heldCalls?: {
    holding: Set<string>;
    queue: { channel: RTCDataChannel; data: string; type: string }[];
  };
}

/**
 * From now on the page's data channels keep back the call messages of these types; the test
 * lets them go with `releaseCallMessages`. Two offers held this way cross for certain.
 */
export function holdCallMessages(page: Page, types: string[]): Promise<void> {
  return page.evaluate((types) => {
    const w = window as unknown as HeldWindow;
    if (!w.__heldCalls) {
      const held = {
        holding: new Set<string>(),
        queue: [] as NonNullable<HeldWindow['__heldCalls']>['queue'],
      };
      w.__heldCalls = held;
      const send = RTCDataChannel.prototype.send;
      RTCDataChannel.prototype.send = function (this: RTCDataChannel, data: never) {
        const type = typeof data === 'string' ? /"type":"([a-z-]+)"/.exec(data)?.[1] : undefined;
        if (type !== undefined && held.holding.has(type)) {
          held.queue.push({ channel: this, data, type });
          return;
        }
        send.call(this, data);
      };
    }
    for (const type of types) w.__heldCalls.holding.add(type);
  }, types);
}

/** How many messages of the type the page holds back. */
export function heldCallMessages(page: Page, type: string): Promise<number> {
  return page.evaluate(
    (type) =>
      (window as unknown as HeldWindow).__heldCalls?.queue.filter((m) => m.type === type).length ??
      0,
    type,
  );
}

/** Sends the held messages of the type and stops holding it. */
export function releaseCallMessages(page: Page, type: string): Promise<void> {
  return page.evaluate((type) => {
    const held = (window as unknown as HeldWindow).__heldCalls;
    if (!held) return;
    held.holding.delete(type);
    const going = held.queue.filter((m) => m.type === type);
    held.queue = held.queue.filter((m) => m.type !== type);
    for (const { channel, data } of going) channel.send(data);
  }, type);
}
