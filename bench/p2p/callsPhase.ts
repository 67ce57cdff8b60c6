// Calls between two real pages on loopback, in a scene of their own, driven through the
// interface (callProbes.ts reads the pages):
//
// 1. Twenty video calls, alice and bob taking turns to ring (a callee refuses a sixth ring a
//    minute from one peer, so the calls are paced): "Video call" click to the callee's ring
//    shown; Accept to the first remote video frame drawn, the later of the two sides per call
//    (a call shows on both screens only then); the live JS heap after the first call and
//    after the twentieth, each after a full collection.
// 2. CPU of each side's renderer process (all its threads, so the encoders and the network
//    side count) over 10 s of a 640×480 fake-camera video call and of a voice call, and again
//    in the 2 s after the first 2 s past each hang-up, against the same window before any call.
//    The fake devices themselves run in the browser process and are not counted.
import type { Page } from 'playwright-core';
import {
  callControl,
  callPanel,
  connected,
  headerCallButton,
  incomingBanner,
  noCall,
  ring,
  RingPacer,
} from '../../tests/e2e/lib/calls.js';
import type { Scene } from '../../tests/e2e/lib/scene.js';
import {
  cpuPercent,
  installCallProbe,
  readMarks,
  RendererMeter,
  resetMarks,
} from './callProbes.js';
import { figure, figureWithin, percentile } from './figures.js';
import { connect, contactButton, PEER_TIMEOUT_MS, startPeer, type Peer } from './peers.js';

const CALLS = Number(process.env.KELVORAN_BENCH_CALLS ?? 20);
const CPU_WINDOW_MS = 10_000;
const IDLE_WINDOW_MS = 2_000;
/** A call settles (bitrate ramp-up, first key frames) before its CPU is counted. */
const SETTLE_MS = 3_000;
const MARK_TIMEOUT_MS = 30_000;
/** Idle again: at most this many points of one core above the idle before any call. */
const IDLE_MARGIN_PERCENT = 2;

async function waitForMark(
  page: Page,
  pick: (marks: Awaited<ReturnType<typeof readMarks>>) => boolean,
  what: string,
) {
  const deadline = Date.now() + MARK_TIMEOUT_MS;
  while (!pick(await readMarks(page))) {
    if (Date.now() > deadline) throw new Error(`calls: no ${what}`);
    await page.waitForTimeout(20);
  }
}

/** The one who may ring sooner calls (a callee takes five rings a minute from a peer); answered. */
async function placeCall(pacer: RingPacer, alice: Peer, bob: Peer, label: CallLabel) {
  const [caller, callee] = pacer.order(alice, bob);
  await ring(pacer, caller, callee, label);
  await callControl(incomingBanner(callee.page), 'Accept').click({ timeout: MARK_TIMEOUT_MS });
  await Promise.all([connected(caller.page), connected(callee.page)]);
}

type CallLabel = 'Video call' | 'Audio call';

async function hangUp(alice: Peer, bob: Peer) {
  await callControl(callPanel(alice.page), 'End call').click();
  await Promise.all([noCall(alice.page), noCall(bob.page)]);
}

const mb = (bytes: number) => bytes / (1024 * 1024);

export async function measureCalls(scene: Scene): Promise<void> {
  await scene.discovery();
  const [alice, bob] = await Promise.all([startPeer(scene, 'alice'), startPeer(scene, 'bob')]);
  await connect(alice, bob);
  await contactButton(bob.page, alice.peerId).click();
  await headerCallButton(alice.page, 'Video call').waitFor({ timeout: PEER_TIMEOUT_MS });
  const pages = [alice.page, bob.page];
  for (const page of pages) await page.evaluate(installCallProbe);
  const meters = await Promise.all(pages.map((page) => RendererMeter.attach(page)));
  const idleBefore = await cpuPercent(meters, IDLE_WINDOW_MS);

  const ringShown: number[] = [];
  const acceptToFrame: number[] = [];
  const acceptToFrameAt = { caller: [] as number[], callee: [] as number[] };
  let heapAfterFirst: number[] = [];
  const pacer = new RingPacer();
  for (let call = 0; call < CALLS; call += 1) {
    await Promise.all(pages.map(resetMarks));
    const [caller, callee] = pacer.order(alice, bob);
    await ring(pacer, caller, callee, 'Video call');
    await waitForMark(callee.page, (marks) => marks.ringShownAt !== null, 'ring');
    await callControl(incomingBanner(callee.page), 'Accept').click();
    await Promise.all(
      pages.map((page) => waitForMark(page, (marks) => marks.frameAt !== null, 'remote frame')),
    );
    const [from, to] = await Promise.all([readMarks(caller.page), readMarks(callee.page)]);
    ringShown.push(to!.ringShownAt! - from!.clickAt['Video call']!);
    const accepted = to!.clickAt['Accept']!;
    acceptToFrame.push(Math.max(from!.frameAt!, to!.frameAt!) - accepted);
    acceptToFrameAt.caller.push(from!.frameAt! - accepted);
    acceptToFrameAt.callee.push(to!.frameAt! - accepted);
    await hangUp(alice, bob);
    if (call === 0) heapAfterFirst = await Promise.all(meters.map((m) => m.heapAfterGc()));
  }
  const heapAfterAll = await Promise.all(meters.map((m) => m.heapAfterGc()));
  figureWithin('p2p.call_ring_p50', percentile(ringShown, 50), 100, 'ms');
  figure('p2p.call_ring_p95', percentile(ringShown, 95), 'ms');
  figureWithin('p2p.call_accept_to_frame_p50', percentile(acceptToFrame, 50), 200, 'ms');
  figureWithin('p2p.call_accept_to_frame_p95', percentile(acceptToFrame, 95), 500, 'ms');
  for (const [side, times] of Object.entries(acceptToFrameAt)) {
    figure(`p2p.call_accept_to_frame_${side}_p50`, percentile(times, 50), 'ms');
  }
  const growth = heapAfterAll.map((after, i) => mb(after - heapAfterFirst[i]!));
  figure('p2p.call_heap_after_first', mb(Math.max(...heapAfterFirst)), 'MB');
  figureWithin('p2p.call_heap_growth', Math.max(...growth), 5, 'MB');

  figure('p2p.call_cpu_idle_before', Math.max(...idleBefore), '%');
  for (const [kind, label, max] of [
    ['video', 'Video call', 30],
    ['audio', 'Audio call', 5],
  ] as const) {
    await placeCall(pacer, alice, bob, label);
    await alice.page.waitForTimeout(SETTLE_MS);
    const [ofAlice, ofBob] = await cpuPercent(meters, CPU_WINDOW_MS);
    figure(`p2p.call_cpu_${kind}_alice`, ofAlice!, '%');
    figure(`p2p.call_cpu_${kind}_bob`, ofBob!, '%');
    figureWithin(`p2p.call_cpu_${kind}`, Math.max(ofAlice!, ofBob!), max, '%');
    await hangUp(alice, bob);
    await alice.page.waitForTimeout(IDLE_WINDOW_MS);
    const after = await cpuPercent(meters, IDLE_WINDOW_MS);
    const above = Math.max(...after.map((value, i) => value - idleBefore[i]!));
    figureWithin(`p2p.call_cpu_above_idle_after_${kind}`, above, IDLE_MARGIN_PERCENT, '%');
  }
}
