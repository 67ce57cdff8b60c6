// Calls through the real interface: two headless hosts and their pages (Chromium's fake
// camera, microphone and screen), a real discovery server, and scripted peers for a stranger
// and a bot. The hook's RTP counters say what flows; the conversation's rows say what each
// side recorded; the pages' noted tracks say that no device is left open.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  acceptIn,
  callBar,
  callControl,
  callDebug,
  callEventRows,
  callPanel,
  callStats,
  completedCall,
  connected,
  describeConnections,
  headerCallButton,
  heldCallMessages,
  holdCallMessages,
  inAudioEnergy,
  inAudioPackets,
  incomingBanner,
  inVideoFrames,
  inVideoPackets,
  killPeer,
  liveOpenedTracks,
  metric,
  noCall,
  releaseCallMessages,
  restartPeer,
  ring,
  RingPacer,
  riseOver,
  startCallPeer,
  waitForCall,
  waitForCallEvents,
  waitForRise,
  CALL_TIMEOUT_MS,
  type CallPeer,
} from '../lib/calls.js';
import {
  becomeContacts,
  contactButton,
  offlineTag,
  PEER_TIMEOUT_MS,
  requestRow,
} from '../lib/conversation.js';
import { requireTestNamespace } from '../lib/sandbox.js';
import { inScene } from '../lib/scene.js';
import { ScriptedPeerPage } from '../lib/scriptedPeers.js';

const PASSWORD = 'Lantern-Quarry-38';
/** The fake camera's and the fake screen's frame sizes. */
const CAMERA = { width: 640, height: 480 };
const SCREEN = { width: 1280, height: 720 };
/** The offer of a session that carried ten video calls stays far below a signal frame. */
const OFFER_LIMIT_CHARS = 20_000;

async function expectAllClosed(...peers: CallPeer[]): Promise<void> {
  for (const peer of peers) {
    await noCall(peer.page);
    assert.deepEqual(await liveOpenedTracks(peer.page), [], `${peer.name}: a device left open`);
    assert.equal(await callBar(peer.page).count(), 0, `${peer.name}: a call bar left`);
  }
}

/** Size of the video element that shows the peer's screen. */
function shownSize(page: CallPeer['page'], label: string) {
  return callPanel(page)
    .getByLabel(label, { exact: true })
    .evaluate((node) => {
      const video = node as HTMLVideoElement;
      return { width: video.videoWidth, height: video.videoHeight };
    });
}

test('calls between peers, a stranger and a bot', { timeout: 600_000 }, (t) =>
  inScene(async (scene) => {
    // A failing step shows what the processes and pages wrote.
    const step = (name: string, body: () => Promise<void>) =>
      t.test(name, async () => {
        try {
          await body();
        } catch (error) {
          console.error(scene.report());
          for (const peer of [alice, bob]) {
            console.error(
              `${peer.name} connections:`,
              await describeConnections(peer.page).catch(String),
            );
          }
          throw error;
        }
      });
    requireTestNamespace();
    await scene.discovery();
    const [alice, bob] = await Promise.all([
      startCallPeer(scene, 'alice', PASSWORD),
      startCallPeer(scene, 'bob', PASSWORD),
    ]);
    await becomeContacts(alice, bob);
    // Alice looks at bob; bob stays on his home screen, so his call shows in the call bar.
    await contactButton(alice.page, bob.peerId).click();
    await headerCallButton(alice.page, 'Video call').waitFor({ timeout: PEER_TIMEOUT_MS });
    const pacer = new RingPacer();

    await step('a video call: media both ways, mute, camera, screen, hang-up', async () => {
      await ring(pacer, alice, bob, 'Video call');
      await callBar(bob.page)
        .getByText('alice is calling (video)...', { exact: true })
        .waitFor({ timeout: CALL_TIMEOUT_MS });
      assert.equal(
        await callStatus(alice),
        'Ringing...',
        'the caller hears it ring until the answer',
      );
      await acceptIn(callBar(bob.page), alice.page, bob.page);
      for (const [self, other] of [
        [alice, bob],
        [bob, alice],
      ] as const) {
        await waitForRise(self.page, other.peerId, inAudioPackets, `${self.name} audio in`);
        await waitForRise(self.page, other.peerId, inVideoPackets, `${self.name} video in`);
      }
      const sendersBefore = (await callDebug(alice.page)).media!.senders;
      // Bob goes to the call's conversation from the bar: its panel shows alice.
      await callControl(callBar(bob.page), 'Open conversation').click();
      await callPanel(bob.page).getByLabel('Video of alice').waitFor();
      await callBar(bob.page).waitFor({ state: 'detached' });
      const aliceAvatar = callPanel(bob.page).getByRole('img', {
        name: new RegExp(`^Avatar for ${alice.peerId.slice(-6)}`),
      });
      assert.equal(await aliceAvatar.count(), 0, 'her video shows, not her avatar');

      // Muted, the track still sends packets, of silence: the energy bob hears stops rising.
      // The fake microphone beeps, so two seconds unmuted always carry sound.
      const loud = await riseOver(bob.page, alice.peerId, inAudioEnergy, 2000);
      assert.ok(loud > 0, 'bob hears alice');
      await callControl(callPanel(alice.page), 'Mute').click();
      await waitForCall(alice.page, (c) => c.isMuted, 'muted');
      await riseOver(bob.page, alice.peerId, inAudioEnergy, 500); // what was on its way
      const muted = await riseOver(bob.page, alice.peerId, inAudioEnergy, 2000);
      assert.ok(muted < loud / 100, `muted energy ${muted} against ${loud}`);
      await callControl(callPanel(alice.page), 'Unmute').click();
      await waitForRise(bob.page, alice.peerId, inAudioEnergy, 'bob hears alice again');

      // Camera off: the camera ends, bob's frames stop and he sees alice's avatar; alice
      // still sees bob.
      await callControl(callPanel(alice.page), 'Turn off camera').click();
      const off = await waitForCall(alice.page, (c) => c.isVideoOff, 'camera off');
      assert.deepEqual(
        off.localTracks.filter((track) => track.kind === 'video'),
        [],
        'no camera track in the call',
      );
      assert.deepEqual(await liveOpenedTracks(alice.page), ['audio']);
      await aliceAvatar.waitFor({ timeout: CALL_TIMEOUT_MS });
      await riseOver(bob.page, alice.peerId, inVideoFrames, 500);
      assert.equal(await riseOver(bob.page, alice.peerId, inVideoFrames, 1500), 0);
      await waitForRise(alice.page, bob.peerId, inVideoFrames, 'alice still sees bob');
      assert.equal(await callPanel(alice.page).getByLabel('Video of bob').count(), 1);

      await callControl(callPanel(alice.page), 'Turn on camera').click();
      await waitForCall(alice.page, (c) => !c.isVideoOff, 'camera on');
      await waitForRise(bob.page, alice.peerId, inVideoFrames, 'bob sees alice again', 10);
      await callPanel(bob.page).getByLabel('Video of alice').waitFor();
      assert.equal(
        (await callDebug(alice.page)).media!.senders,
        sendersBefore,
        'the camera came back on its sender',
      );

      // Bob shares his screen: alice sees it at the capture's size.
      await callControl(callPanel(bob.page), 'Share screen').click();
      await callPanel(alice.page)
        .getByText('Screen shared', { exact: true })
        .waitFor({ timeout: CALL_TIMEOUT_MS });
      await waitForRise(alice.page, bob.peerId, inVideoFrames, 'alice sees the screen', 10);
      await waitUntil(async () => sameSize(await shownSize(alice.page, 'Screen shared'), SCREEN));
      await callControl(callPanel(bob.page), 'Stop screen sharing').click();
      await callPanel(alice.page).getByLabel('Video of bob').waitFor({ timeout: CALL_TIMEOUT_MS });
      await waitUntil(async () => sameSize(await shownSize(alice.page, 'Video of bob'), CAMERA));
      assert.equal(await callPanel(alice.page).getByText('Screen shared').count(), 0);
      assert.deepEqual((await liveOpenedTracks(bob.page)).sort(), ['audio', 'video']);

      await callControl(callPanel(bob.page), 'End call').click();
      await expectAllClosed(alice, bob);
      for (const peer of [alice, bob]) {
        await waitForCallEvents(peer.page, completedCall('Video'), 1);
        // The stopped senders leave with the clean-up's offer, which may still be on its way.
        const other = peer === alice ? bob : alice;
        await waitUntil(
          async () => (await callStats(peer.page, other.peerId)).media!.sendersWithTrack === 0,
        ).catch(() => assert.fail(`${peer.name}: a sender still carries a track`));
      }
    });

    await step('sharing the screen in a voice call keeps its sound', async () => {
      await ring(pacer, alice, bob, 'Audio call');
      await acceptIn(incomingBanner(bob.page), alice.page, bob.page);
      await waitForRise(bob.page, alice.peerId, inAudioPackets, 'bob hears alice');
      await callControl(callPanel(alice.page), 'Share screen').click();
      await callPanel(bob.page).getByText('Screen shared', { exact: true }).waitFor({
        timeout: CALL_TIMEOUT_MS,
      });
      await waitForRise(bob.page, alice.peerId, inVideoFrames, 'bob sees the screen', 10);
      await waitForRise(bob.page, alice.peerId, inAudioPackets, 'bob still hears alice', 20);
      const remote = (await callDebug(bob.page)).remoteTracks.filter(
        (track) => track.readyState === 'live',
      );
      assert.deepEqual(remote.map((track) => track.kind).sort(), ['audio', 'video']);
      await callControl(callPanel(alice.page), 'End call').click();
      await expectAllClosed(alice, bob);
      await waitForCallEvents(alice.page, completedCall('Voice'), 1);
      await waitForCallEvents(bob.page, completedCall('Voice'), 1);
    });

    await step('voice calls declined, cancelled and crossing', async () => {
      // Declined from bob's banner.
      await ring(pacer, alice, bob, 'Audio call');
      await incomingBanner(bob.page).getByText('alice is calling (audio)...').waitFor({
        timeout: CALL_TIMEOUT_MS,
      });
      await callControl(incomingBanner(bob.page), 'Decline').click();
      await expectAllClosed(alice, bob);
      await waitForCallEvents(alice.page, 'Voice call cancelled', 1);
      await waitForCallEvents(bob.page, 'Voice call declined', 1);

      // Cancelled by alice while it rings.
      await ring(pacer, alice, bob, 'Audio call');
      await incomingBanner(bob.page).waitFor({ timeout: CALL_TIMEOUT_MS });
      await callControl(callPanel(alice.page), 'End call').click();
      await expectAllClosed(alice, bob);
      await waitForCallEvents(alice.page, 'Voice call cancelled', 2);
      await waitForCallEvents(bob.page, 'Missed voice call', 1);
      const missed = callEventRows(bob.page, 'Missed voice call').locator('.text-destructive');
      assert.equal(await missed.count(), 1, 'a missed call is drawn in the destructive colour');

      // Both call at once: each refuses the other's ring, and each records its own as cancelled.
      // The offers and refusals are held on the wire until both went out, so they cross.
      for (const peer of [alice, bob])
        await holdCallMessages(peer.page, ['call-offer', 'call-answer']);
      await ring(pacer, alice, bob, 'Audio call');
      await ring(pacer, bob, alice, 'Audio call');
      for (const type of ['call-offer', 'call-answer']) {
        for (const peer of [alice, bob])
          await waitUntil(async () => (await heldCallMessages(peer.page, type)) === 1);
        await Promise.all([alice, bob].map((peer) => releaseCallMessages(peer.page, type)));
      }
      await expectAllClosed(alice, bob);
      await waitForCallEvents(alice.page, 'Voice call cancelled', 3);
      await waitForCallEvents(bob.page, 'Voice call cancelled', 1);
      await waitForCallEvents(bob.page, 'Missed voice call', 1);
    });

    await step('a voice call right after crossing rings connects', async () => {
      await ring(pacer, alice, bob, 'Audio call');
      await acceptIn(incomingBanner(bob.page), alice.page, bob.page);
      await waitForRise(bob.page, alice.peerId, inAudioPackets, 'bob hears alice');
      await waitForRise(alice.page, bob.peerId, inAudioPackets, 'alice hears bob');
      await callControl(callPanel(alice.page), 'End call').click();
      await expectAllClosed(alice, bob);
    });

    await step('ten video calls on one session keep its offer bounded', async () => {
      // Whoever may ring sooner calls; the callee refuses a sixth ring a minute from one peer.
      for (let call = 0; call < 10; call += 1) {
        const [caller, callee] = pacer.order(alice, bob);
        await ring(pacer, caller, callee, 'Video call');
        await acceptIn(incomingBanner(callee.page), caller.page, callee.page);
        await callControl(
          callPanel(call % 2 === 0 ? caller.page : callee.page),
          'End call',
        ).click();
        await expectAllClosed(alice, bob);
      }
      await waitForCallEvents(alice.page, completedCall('Video'), 11);
      await waitForCallEvents(bob.page, completedCall('Video'), 11);
      for (const [self, other] of [
        [alice, bob],
        [bob, alice],
      ] as const) {
        const media = (await callStats(self.page, other.peerId)).media!;
        assert.ok(media.offerChars > 0, `${self.name} made offers`);
        assert.ok(
          media.offerChars < OFFER_LIMIT_CHARS,
          `${self.name}'s last offer has ${media.offerChars} characters`,
        );
      }
    });

    const hub = await ScriptedPeerPage.start(scene);

    await step('a stranger cannot ring', async () => {
      const stranger = await hub.addPeer('stranger', { acceptContacts: false });
      stranger.connectTo(alice.peerId);
      stranger.requestContact(alice.peerId);
      await stranger.waitForOpen(alice.peerId);
      const rejected = await metric(alice.page, 'webrtc.rejected');
      await stranger.send(alice.peerId, { type: 'call-offer', mediaType: 'video' });
      const answer = await stranger.waitFor(alice.peerId, 'call-answer');
      assert.equal(answer.fields.accepted, false);
      assert.equal(await metric(alice.page, 'webrtc.rejected'), rejected + 1);
      assert.equal((await callDebug(alice.page)).state, null);
      assert.equal(await callBar(alice.page).count(), 0);
      assert.equal(await incomingBanner(alice.page).count(), 0);
      stranger.close();
    });

    await step('a bot takes a call on a voice connection of its own', async () => {
      const bot = await hub.addPeer('helper-bot');
      await hub.answerVoice(bot.peerId);
      bot.connectTo(alice.peerId);
      bot.requestContact(alice.peerId);
      await bot.waitForOpen(alice.peerId);
      await requestRow(alice.page, bot.peerId)
        .getByRole('button', { name: 'accept', exact: true })
        .click({ timeout: PEER_TIMEOUT_MS });
      await bot.waitFor(alice.peerId, 'contact-response', (m) => m.accepted === true);
      await bot.send(alice.peerId, { type: 'presence', status: 'online', isBot: true });
      await contactButton(alice.page, bot.peerId).click();
      await ring(pacer, alice, bot, 'Audio call');
      const offer = await bot.waitFor(alice.peerId, 'call-offer');
      assert.equal(offer.fields.mediaType, 'audio');
      await bot.send(alice.peerId, { type: 'call-answer', accepted: true });
      await waitForCall(alice.page, (c) => c.botVoice && c.startedAt !== null, 'bot voice');
      await waitForRise(alice.page, bot.peerId, inAudioPackets, 'alice hears the bot', 20);
      const heard = async () =>
        (await hub.voiceStats(bot.peerId, alice.peerId))?.inboundAudioPackets ?? 0;
      const before = await heard();
      await waitUntil(async () => (await heard()) > before + 20);
      await callControl(callPanel(alice.page), 'End call').click();
      await noCall(alice.page);
      await bot.waitFor(alice.peerId, 'call-end');
      assert.deepEqual(await liveOpenedTracks(alice.page), []);
      await waitForCallEvents(alice.page, completedCall('Voice'), 1);
      await contactButton(alice.page, bob.peerId).click();
    });

    await step('the callee gone while it rings and while it talks', async () => {
      await ring(pacer, alice, bob, 'Audio call');
      await incomingBanner(bob.page).waitFor({ timeout: CALL_TIMEOUT_MS });
      await killPeer(bob);
      await noCall(alice.page);
      await waitForCallEvents(alice.page, 'Voice call cancelled', 4);
      // No call buttons while bob has no session.
      await offlineTag(alice.page).waitFor({ timeout: CALL_TIMEOUT_MS });
      assert.equal(await headerCallButton(alice.page, 'Audio call').count(), 0);
      assert.equal(await headerCallButton(alice.page, 'Video call').count(), 0);

      await restartPeer(scene, bob);
      await contactButton(bob.page, alice.peerId).click();
      await ring(pacer, alice, bob, 'Audio call');
      await acceptIn(incomingBanner(bob.page), alice.page, bob.page);
      await waitForRise(alice.page, bob.peerId, inAudioPackets, 'alice hears bob');
      const lost = /Voice call lost — (\d+m )?\d+s/;
      const lostBefore = await callEventRows(alice.page, lost).count();
      await killPeer(bob);
      await noCall(alice.page);
      await waitForCallEvents(alice.page, lost, lostBefore + 1);
      assert.deepEqual(await liveOpenedTracks(alice.page), []);
    });
  }),
);

function callStatus(peer: CallPeer): Promise<string> {
  return callPanel(peer.page).getByRole('status', { name: 'Call status' }).innerText();
}

function sameSize(a: { width: number; height: number }, b: { width: number; height: number }) {
  return a.width === b.width && a.height === b.height;
}

async function waitUntil(done: () => Promise<boolean>, timeoutMs = CALL_TIMEOUT_MS) {
  const deadline = Date.now() + timeoutMs;
  while (!(await done())) {
    if (Date.now() > deadline) throw new Error('condition not reached in time');
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}
