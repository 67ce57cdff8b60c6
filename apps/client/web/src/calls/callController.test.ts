import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { metrics } from '../lib/metrics';
import type { ChatMessage } from '../messaging/chatMessage';
import type { ContactDirectory, FeatureContext } from '../network/networkFeature';
import type { SessionAddress } from '../network/sessionAddress';
import type { VoiceConnection, VoiceConnectionHandlers } from '../network/voiceConnection';
import { fakeFeatureContext } from '../test/fakeFeatureContext';
import {
  asStream,
  asTrack,
  FakeDevices,
  FakeMediaSession,
  FakeStream,
  FakeTrack,
} from '../test/fakeMedia';
import { CallControllerImpl, NOT_CONNECTED_TEXT } from './callController';
import { DEVICE_FAILED_TEXT, PERMISSION_DENIED_TEXT, SCREEN_FAILED_TEXT } from './callDevices';
import type { CallRecordStore } from './callEvents';
import { callRoutes } from './callMessages';
import type { CallMediaType } from './callState';
import {
  CALL_ERROR_MS,
  CONNECT_TIMEOUT_MS,
  INCOMING_RING_MS,
  OFFER_WINDOW_MS,
  OUTGOING_RING_MS,
} from './callTiming';

const LOCAL = 'c'.repeat(64);
const PEER = 'b'.repeat(64);
const STRANGER = 'd'.repeat(64);
const CALL: SessionAddress = { peerId: PEER, deviceId: '' };

/** A bot voice connection that records what the controller asks of it. */
class FakeVoice {
  readonly tracks: MediaStreamTrack[] = [];
  closed = false;
  readonly setAnswer = vi.fn(async (_sdp: string) => {});
  readonly addCandidate = vi.fn(async (_candidate: string, _mid: string | null) => {});
  constructor(
    readonly iceServers: readonly RTCIceServer[],
    readonly handlers: VoiceConnectionHandlers,
  ) {}
  addTrack(track: MediaStreamTrack): void {
    this.tracks.push(track);
  }
  async createOffer(): Promise<string> {
    return 'voice-offer';
  }
  async getStats(): Promise<RTCStatsReport> {
    return new Map() as unknown as RTCStatsReport;
  }
  close(): void {
    this.closed = true;
  }
}

function fixture({ bot = false, iceServers = [] as RTCIceServer[], fallbackStun = '' } = {}) {
  const contacts: ContactDirectory = {
    all: () => [],
    contactOf: (peerId) =>
      peerId === PEER ? { peerId, status: 'accepted', direction: 'outgoing' } : undefined,
  };
  const base = fakeFeatureContext(
    LOCAL,
    'Me',
    contacts,
    (peerId, sendSignal, handlers) => new FakeMediaSession(peerId, sendSignal, handlers, []),
  );
  const context: FeatureContext = Object.create(base, {
    iceServers: { value: iceServers },
  }) as FeatureContext;
  const devices = new FakeDevices();
  const written: ChatMessage[] = [];
  const messages: CallRecordStore = {
    createMessage: (senderPeerId, senderName, recipientPeerId, body, encrypted, messageType) => ({
      id: `m${written.length}`,
      senderPeerId,
      senderName,
      recipientPeerId,
      body,
      timestamp: Date.now(),
      encrypted: encrypted ?? false,
      messageType: messageType ?? 'text',
    }),
    addMessage: (message) => {
      written.push(message);
      return true;
    },
  };
  const voices: FakeVoice[] = [];
  const controller = new CallControllerImpl({
    messages,
    isBot: () => bot,
    devices: devices.asDevices(),
    createStream: () => asStream(new FakeStream()),
    createVoiceConnection: (servers, handlers) => {
      const voice = new FakeVoice(servers, handlers);
      voices.push(voice);
      return voice as unknown as VoiceConnection;
    },
    fallbackStun,
  });
  controller.attach(context);
  const session = base.openChannel(PEER) as FakeMediaSession;
  const routes = callRoutes(controller);
  let seen = 0;
  return {
    controller,
    context: base,
    session,
    devices,
    voices,
    written,
    /** The call-event records written, as their bodies. */
    records: () => written.map((message) => JSON.parse(message.body) as Record<string, unknown>),
    /** The messages sent to the peer since the last look. */
    sentNow: () => {
      const all = base.sent().map(({ message }) => message);
      const fresh = all.slice(seen);
      seen = all.length;
      return fresh;
    },
    /** A call message arriving from the peer (or another sender), through its check. */
    receive: async (fields: Record<string, unknown>, origin: SessionAddress = CALL) => {
      const route = routes[fields.type as string]!;
      const checked = route.check(fields, origin.peerId);
      if (checked.ok) await route.handle?.(context, origin.peerId, checked.message, origin);
    },
    view: () => controller.getSnapshot().activeCall,
    snapshot: () => controller.getSnapshot(),
  };
}

type Fixture = ReturnType<typeof fixture>;

async function ringingOut(f: Fixture, mediaType: CallMediaType = 'audio') {
  await f.controller.startCall(PEER, mediaType);
  f.sentNow();
}

async function ringingIn(f: Fixture, mediaType: CallMediaType = 'audio') {
  await f.receive({ type: 'call-offer', mediaType });
}

/** A remote track of the call arrives, muted until its media flows. */
function remoteTrack(f: Fixture, kind: 'audio' | 'video' = 'audio') {
  const track = new FakeTrack(kind, 'remote', { muted: true });
  f.controller.handleTrack({ track: asTrack(track) } as RTCTrackEvent, CALL);
  return track;
}

/** Active, with media flowing for 75 s. */
async function activeOut(f: Fixture) {
  await ringingOut(f);
  await f.receive({ type: 'call-answer', accepted: true });
  remoteTrack(f).unmute();
  vi.advanceTimersByTime(75_000);
  f.sentNow();
}

async function activeIn(f: Fixture) {
  await ringingIn(f);
  await f.controller.answerCall();
  remoteTrack(f).unmute();
  vi.advanceTimersByTime(75_000);
  f.sentNow();
}

describe('CallController', () => {
  let warn: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    window.localStorage.clear();
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  describe('state table', () => {
    type Row = [
      string,
      ((f: Fixture) => Promise<void>) | null,
      (f: Fixture) => Promise<void> | void,
      { state: string; direction: string } | null,
      Record<string, unknown> | null,
    ];
    const out = { direction: 'outgoing' };
    const inc = { direction: 'incoming' };
    const rows: Row[] = [
      ['none + startCall', null, (f) => ringingOut(f), { state: 'ringing', ...out }, null],
      ['none + call-offer', null, (f) => ringingIn(f), { state: 'ringing', ...inc }, null],
      [
        'ringing outgoing + call-answer true',
        ringingOut,
        (f) => f.receive({ type: 'call-answer', accepted: true }),
        { state: 'active', ...out },
        null,
      ],
      [
        'ringing outgoing + call-answer false',
        ringingOut,
        (f) => f.receive({ type: 'call-answer', accepted: false }),
        null,
        { event: 'cancelled', ...out, durationMs: null },
      ],
      [
        'ringing outgoing + endCall',
        ringingOut,
        (f) => f.controller.endCall(),
        null,
        { event: 'cancelled', ...out, durationMs: null },
      ],
      [
        'ringing outgoing + call-end',
        ringingOut,
        (f) => f.receive({ type: 'call-end' }),
        null,
        null,
      ],
      [
        'ringing outgoing + session lost',
        ringingOut,
        (f) => f.controller.handleSessionEnd(CALL),
        null,
        { event: 'cancelled', ...out, durationMs: null },
      ],
      [
        'none + devices fail to open',
        null,
        async (f) => {
          f.devices.fail('NotReadableError');
          await f.controller.startCall(PEER, 'audio');
        },
        null,
        null,
      ],
      [
        'ringing incoming + answerCall succeeds',
        ringingIn,
        (f) => f.controller.answerCall(),
        { state: 'active', ...inc },
        null,
      ],
      [
        'ringing incoming + answerCall fails',
        ringingIn,
        async (f) => {
          f.devices.fail('NotAllowedError');
          await f.controller.answerCall();
        },
        null,
        null,
      ],
      [
        'ringing incoming + declineCall',
        ringingIn,
        (f) => f.controller.declineCall(),
        null,
        { event: 'declined', ...inc, durationMs: null },
      ],
      [
        'ringing incoming + call-end',
        ringingIn,
        (f) => f.receive({ type: 'call-end' }),
        null,
        { event: 'missed', ...inc, durationMs: null },
      ],
      [
        'ringing incoming + session lost',
        ringingIn,
        (f) => f.controller.handleSessionEnd(CALL),
        null,
        { event: 'missed', ...inc, durationMs: null },
      ],
      [
        'active + endCall',
        activeOut,
        (f) => f.controller.endCall(),
        null,
        { event: 'completed', ...out, durationMs: 75_000 },
      ],
      [
        'active + call-end',
        activeIn,
        (f) => f.receive({ type: 'call-end' }),
        null,
        { event: 'completed', ...inc, durationMs: 75_000 },
      ],
      [
        'active + session lost',
        activeOut,
        (f) => f.controller.handleSessionEnd(CALL),
        null,
        { event: 'dropped', ...out, durationMs: 75_000 },
      ],
    ];

    it.each(rows)('%s', async (_, setup, event, to, record) => {
      const f = fixture();
      if (setup) await setup(f);
      await event(f);
      const view = f.view();
      expect(view && { state: view.state, direction: view.direction }).toEqual(to);
      expect(f.records()).toEqual(record ? [{ callType: 'audio', ...record }] : []);
      if (to === null) expect(f.devices.live()).toEqual([]);
    });

    it('records locally, unencrypted, from this side to the peer', async () => {
      const f = fixture();
      await ringingIn(f, 'video');
      f.controller.declineCall();
      expect(f.written).toEqual([
        expect.objectContaining({
          senderPeerId: LOCAL,
          senderName: 'Me',
          recipientPeerId: PEER,
          encrypted: false,
          messageType: 'call-event',
        }),
      ]);
      expect(f.records()[0]).toEqual({
        callType: 'video',
        event: 'declined',
        direction: 'incoming',
        durationMs: null,
      });
    });
  });

  describe('operations', () => {
    it('places a call: devices on the session, the offer sent, the ring signalled', async () => {
      const f = fixture();
      const rings: unknown[] = [];
      f.controller.onRing((event) => rings.push(event));
      await f.controller.startCall(PEER, 'video');
      expect(f.session.addTrack).toHaveBeenCalledTimes(2);
      expect(f.sentNow()).toEqual([{ type: 'call-offer', mediaType: 'video', v: 1 }]);
      expect(
        f
          .view()
          ?.localStream?.getTracks()
          .map((t) => t.kind),
      ).toEqual(['audio', 'video']);
      expect(rings).toEqual([
        { ringing: true, peerId: PEER, mediaType: 'video', direction: 'outgoing' },
      ]);
      await f.receive({ type: 'call-answer', accepted: true });
      expect(rings).toHaveLength(2);
      expect(f.session.renegotiate).toHaveBeenCalledTimes(1);
    });

    it('does nothing while a call exists or without an open session', async () => {
      const f = fixture();
      await f.controller.startCall(STRANGER, 'audio');
      expect(f.view()).toBeNull();
      await ringingOut(f);
      await f.controller.startCall(PEER, 'video');
      expect(f.devices.getUserMedia).toHaveBeenCalledTimes(1);
    });

    it.each([
      ['NotAllowedError', PERMISSION_DENIED_TEXT],
      ['NotReadableError', DEVICE_FAILED_TEXT],
    ])('a device refusal (%s) shows its error for 5 s', async (name, text) => {
      const f = fixture();
      f.devices.fail(name);
      await f.controller.startCall(PEER, 'audio');
      expect(f.snapshot()).toEqual({ activeCall: null, callError: text, opening: null });
      vi.advanceTimersByTime(CALL_ERROR_MS);
      expect(f.snapshot().callError).toBeNull();
    });

    it('a failed answer refuses the caller and leaves no device open', async () => {
      const f = fixture();
      await ringingIn(f, 'video');
      f.devices.fail('NotReadableError');
      await f.controller.answerCall();
      expect(f.sentNow()).toEqual([{ type: 'call-answer', accepted: false, v: 1 }]);
      expect(f.snapshot().callError).toBe(DEVICE_FAILED_TEXT);
    });

    it('shows "..." on the button whose devices are opening', async () => {
      const f = fixture();
      f.devices.hold();
      const placing = f.controller.startCall(PEER, 'audio');
      await vi.advanceTimersByTimeAsync(0);
      expect(f.snapshot().opening).toBe('call');
      f.devices.release();
      await placing;
      expect(f.snapshot().opening).toBeNull();
    });

    it('mutes and unmutes every local audio track', async () => {
      const f = fixture();
      await ringingOut(f);
      const [audio] = f.view()!.localStream!.getAudioTracks();
      f.controller.toggleMute();
      expect([f.view()!.isMuted, audio!.enabled]).toEqual([true, false]);
      f.controller.toggleMute();
      expect([f.view()!.isMuted, audio!.enabled]).toEqual([false, true]);
    });

    it('takes the peer’s screen-share flag only for an active call', async () => {
      const f = fixture();
      await ringingOut(f);
      await f.receive({ type: 'screen-share', sharing: true });
      expect(f.view()!.remoteIsScreenSharing).toBe(false);
      await f.receive({ type: 'call-answer', accepted: true });
      await f.receive({ type: 'screen-share', sharing: true });
      expect(f.view()!.remoteIsScreenSharing).toBe(true);
    });

    it('two peers calling at once each refuse the other and end as "cancelled"', async () => {
      const f = fixture();
      await ringingOut(f);
      await f.receive({ type: 'call-offer', mediaType: 'audio' });
      expect(f.sentNow()).toEqual([{ type: 'call-answer', accepted: false, v: 1 }]);
      expect(f.view()!.direction).toBe('outgoing');
      await f.receive({ type: 'call-answer', accepted: false });
      expect(f.view()).toBeNull();
      expect(f.records()).toEqual([
        { callType: 'audio', event: 'cancelled', direction: 'outgoing', durationMs: null },
      ]);
    });
  });

  describe('guards against faults of the plain rules', () => {
    it('refuses a non-contact’s offer: no state, no record, a refusal sent', async () => {
      const f = fixture();
      const stranger = { peerId: STRANGER, deviceId: '' };
      const session = f.context.openChannel(STRANGER);
      const rejected = metrics.get('webrtc.rejected');
      await f.receive({ type: 'call-offer', mediaType: 'audio' }, stranger);
      expect(f.view()).toBeNull();
      expect(f.records()).toEqual([]);
      expect(session.sentMessages).toEqual([{ type: 'call-answer', accepted: false, v: 1 }]);
      expect(warn).toHaveBeenCalledWith('[webrtc]', 'refused call from dddddddd...');
      expect(metrics.get('webrtc.rejected')).toBe(rejected + 1);
    });

    it('refuses the sixth offer from one peer within 60 s', async () => {
      const f = fixture();
      for (let i = 0; i < 5; i++) {
        await ringingIn(f);
        expect(f.view()?.state).toBe('ringing');
        await f.receive({ type: 'call-end' });
      }
      f.sentNow();
      warn.mockClear();
      await ringingIn(f);
      expect(f.view()).toBeNull();
      expect(f.sentNow()).toEqual([{ type: 'call-answer', accepted: false, v: 1 }]);
      expect(warn).toHaveBeenCalledWith('[webrtc]', 'refused call from bbbbbbbb...');
      vi.advanceTimersByTime(OFFER_WINDOW_MS);
      await ringingIn(f);
      expect(f.view()?.state).toBe('ringing');
    });

    it.each<[string, (f: Fixture) => Promise<void>, SessionAddress]>([
      ['an incoming ringing call', ringingIn, CALL],
      ['a call to another device of the peer', ringingOut, { peerId: PEER, deviceId: 'other' }],
      ['a call to another peer', ringingOut, { peerId: STRANGER, deviceId: '' }],
    ])('a call-answer for %s changes nothing', async (_, setup, origin) => {
      const f = fixture();
      await setup(f);
      const before = f.view();
      await f.receive({ type: 'call-answer', accepted: true }, origin);
      expect(f.view()).toBe(before);
    });

    it('ends an outgoing call nobody answers after 60 s, as hanging up', async () => {
      const f = fixture();
      await ringingOut(f);
      vi.advanceTimersByTime(OUTGOING_RING_MS - 1);
      expect(f.view()).not.toBeNull();
      vi.advanceTimersByTime(1);
      expect(f.view()).toBeNull();
      expect(f.sentNow()).toEqual([{ type: 'call-end', v: 1 }]);
      expect(f.records()).toEqual([
        { callType: 'audio', event: 'cancelled', direction: 'outgoing', durationMs: null },
      ]);
    });

    it('marks an incoming call left ringing 75 s as missed and refuses it', async () => {
      const f = fixture();
      await ringingIn(f, 'video');
      vi.advanceTimersByTime(INCOMING_RING_MS);
      expect(f.view()).toBeNull();
      expect(f.sentNow()).toEqual([{ type: 'call-answer', accepted: false, v: 1 }]);
      expect(f.records()).toEqual([
        { callType: 'video', event: 'missed', direction: 'incoming', durationMs: null },
      ]);
    });

    it('cleans up when the call’s session ends, but not another device’s', async () => {
      const f = fixture();
      await activeOut(f);
      f.controller.handleSessionEnd({ peerId: PEER, deviceId: 'other' });
      expect(f.view()?.state).toBe('active');
      f.controller.handleSessionEnd(CALL);
      expect(f.view()).toBeNull();
      expect(f.devices.live()).toEqual([]);
      expect(f.session.stopSenders).toHaveBeenCalledTimes(1);
    });

    it.each<[string, (f: Fixture) => void]>([
      ['the call ends while the devices open', (f) => f.controller.endCall()],
      ['the session ends while the devices open', (f) => f.controller.handleSessionEnd(CALL)],
    ])('stops a stream that arrives after its call: %s', async (_, end) => {
      const f = fixture();
      f.devices.hold();
      const placing = f.controller.startCall(PEER, 'video');
      await vi.advanceTimersByTimeAsync(0);
      end(f);
      f.devices.release();
      await placing;
      expect(f.devices.opened).toHaveLength(2);
      expect(f.devices.live()).toEqual([]);
      expect(f.session.addTrack).not.toHaveBeenCalled();
      // A new call in the meantime keeps its own devices.
      await f.controller.startCall(PEER, 'audio');
      expect(f.devices.live()).toHaveLength(1);
    });

    it('camera off stops the camera and empties its sender; on fills the same sender', async () => {
      const f = fixture();
      await f.controller.startCall(PEER, 'video');
      await f.receive({ type: 'call-answer', accepted: true });
      const [, videoSender] = f.session.senders;
      const camera = videoSender!.track!;
      for (let cycle = 0; cycle < 2; cycle++) {
        await f.controller.toggleVideo();
        expect(f.view()!.isVideoOff).toBe(true);
        expect(videoSender!.track).toBeNull();
        expect(f.view()!.localStream!.getVideoTracks()).toEqual([]);
        await f.controller.toggleVideo();
        expect(f.view()!.isVideoOff).toBe(false);
        expect(videoSender!.track?.readyState).toBe('live');
      }
      expect(camera.readyState).toBe('ended');
      expect(f.session.addTrack).toHaveBeenCalledTimes(2);
      expect(f.session.renegotiate).toHaveBeenCalledTimes(1);
      expect(f.devices.live().filter((t) => t.kind === 'video')).toHaveLength(1);
    });

    it('turning the camera on in an audio call adds one sender and renegotiates once', async () => {
      const f = fixture();
      await ringingOut(f);
      await f.receive({ type: 'call-answer', accepted: true });
      await f.controller.toggleVideo(); // off: nothing to stop
      await f.controller.toggleVideo();
      expect(f.view()!.mediaType).toBe('video');
      expect(f.session.addTrack).toHaveBeenCalledTimes(2);
      expect(f.session.renegotiate).toHaveBeenCalledTimes(2);
    });

    it('shares the screen on the camera’s sender and puts the camera back after', async () => {
      const f = fixture();
      await f.controller.startCall(PEER, 'video');
      await f.receive({ type: 'call-answer', accepted: true });
      f.sentNow();
      const videoSender = f.session.senders[1]!;
      const camera = videoSender.track;
      await f.controller.toggleScreenShare();
      expect(videoSender.track?.label).toBe('screen');
      expect(f.view()!.isScreenSharing).toBe(true);
      await f.controller.toggleScreenShare();
      expect(videoSender.track).toBe(camera);
      expect(f.sentNow()).toEqual([
        { type: 'screen-share', sharing: true, v: 1 },
        { type: 'screen-share', sharing: false, v: 1 },
      ]);
      expect(f.session.renegotiate).toHaveBeenCalledTimes(1);
      expect(f.devices.live().map((t) => t.label)).toEqual(['default', 'camera']);
    });

    it('in an audio call, sharing adds a video sender; the system’s stop leaves it empty', async () => {
      const f = fixture();
      await ringingOut(f);
      await f.receive({ type: 'call-answer', accepted: true });
      f.sentNow();
      await f.controller.toggleScreenShare();
      const screenSender = f.session.senders[1]!;
      expect(f.session.renegotiate).toHaveBeenCalledTimes(2);
      screenSender.track!.end();
      await vi.advanceTimersByTimeAsync(0);
      expect(screenSender.track).toBeNull();
      expect(f.view()!.isScreenSharing).toBe(false);
      expect(f.sentNow()).toEqual([
        { type: 'screen-share', sharing: true, v: 1 },
        { type: 'screen-share', sharing: false, v: 1 },
      ]);
    });

    it.each([
      ['a cancelled picker shows nothing', 'NotAllowedError', null],
      ['a failed capture shows its error', 'NotReadableError', SCREEN_FAILED_TEXT],
    ])('screen sharing: %s', async (_, name, text) => {
      const f = fixture();
      await activeOut(f);
      f.devices.fail(name);
      await f.controller.toggleScreenShare();
      expect(f.view()!.isScreenSharing).toBe(false);
      expect(f.snapshot()).toMatchObject({ callError: text, opening: null });
    });

    it('ends the call’s transceivers at clean-up and renegotiates on an open session', async () => {
      const f = fixture();
      await f.controller.startCall(PEER, 'video');
      await f.receive({ type: 'call-answer', accepted: true });
      await f.controller.toggleScreenShare();
      f.controller.endCall();
      expect(f.session.liveSenders()).toEqual([]);
      expect(f.session.renegotiate).toHaveBeenCalledTimes(2);
    });

    it('joins every remote track of the call to one stream; others are ignored', async () => {
      const f = fixture();
      await ringingIn(f);
      const early = new FakeTrack('audio', 'early', { muted: true });
      f.controller.handleTrack({ track: asTrack(early) } as RTCTrackEvent, CALL);
      f.controller.handleTrack({ track: asTrack(new FakeTrack('video')) } as RTCTrackEvent, {
        peerId: STRANGER,
        deviceId: '',
      });
      await f.controller.answerCall();
      const stream = f.view()!.remoteStream!;
      expect(stream.getTracks()).toEqual([early]);
      early.end();
      const audio = remoteTrack(f, 'audio');
      const camera = remoteTrack(f, 'video');
      const screen = remoteTrack(f, 'video');
      f.controller.handleTrack({ track: asTrack(new FakeTrack('video')) } as RTCTrackEvent, {
        peerId: PEER,
        deviceId: 'other',
      });
      expect(f.view()!.remoteStream).toBe(stream);
      expect(stream.getTracks()).toEqual([audio, camera, screen]);
      screen.end();
      expect(stream.getTracks()).toEqual([audio, camera]);
    });

    it('connects on the first remote media; none within 20 s drops the call', async () => {
      const f = fixture();
      await ringingOut(f);
      await f.receive({ type: 'call-answer', accepted: true });
      const track = remoteTrack(f);
      vi.advanceTimersByTime(5_000);
      expect(f.view()!.startedAt).toBeNull();
      track.unmute();
      expect(f.view()!.startedAt).toBe(Date.now());
      vi.advanceTimersByTime(CONNECT_TIMEOUT_MS);
      expect(f.view()?.state).toBe('active');

      const g = fixture();
      await ringingIn(g);
      await g.controller.answerCall();
      g.sentNow();
      remoteTrack(g);
      vi.advanceTimersByTime(CONNECT_TIMEOUT_MS);
      expect(g.view()).toBeNull();
      expect(g.sentNow()).toEqual([{ type: 'call-end', v: 1 }]);
      expect(g.records()).toEqual([
        { callType: 'audio', event: 'dropped', direction: 'incoming', durationMs: null },
      ]);
      expect(g.snapshot().callError).toBe(NOT_CONNECTED_TEXT);
    });

    it('falls back to the default microphone when the stored one is gone', async () => {
      const f = fixture();
      window.localStorage.setItem('kelvoran:audioInputDeviceId', 'usb-mic');
      await ringingOut(f);
      expect(f.devices.getUserMedia).toHaveBeenLastCalledWith({
        audio: { deviceId: { exact: 'usb-mic' } },
        video: false,
      });
      f.controller.endCall();
      window.localStorage.setItem('kelvoran:audioInputDeviceId', 'unplugged');
      await f.controller.startCall(PEER, 'audio');
      expect(f.devices.getUserMedia).toHaveBeenLastCalledWith({ audio: true, video: false });
      expect(warn).toHaveBeenCalledWith(
        '[webrtc]',
        'stored microphone not available — using the default',
      );
      expect(f.view()?.state).toBe('ringing');
    });
  });

  describe('bot voice connection', () => {
    async function botCall(options: Parameters<typeof fixture>[0] = {}) {
      const f = fixture({ bot: true, ...options });
      await ringingOut(f);
      await f.receive({ type: 'call-answer', accepted: true });
      await vi.advanceTimersByTimeAsync(0);
      return f;
    }

    it.each([
      [
        'the discovery server’s ICE servers',
        [{ urls: 'turn:t.example' }],
        'stun:s:19302',
        'turn:t.example',
      ],
      ['the fallback STUN server', [], 'stun:s:19302', 'stun:s:19302'],
      ['none when no fallback is set', [], '', null],
    ])('uses %s', async (_, iceServers, fallbackStun, expected) => {
      const f = await botCall({ iceServers, fallbackStun });
      expect(f.voices[0]!.iceServers).toEqual(expected ? [{ urls: expected }] : []);
    });

    it('carries the call’s audio on its own connection, signalled over the channel', async () => {
      const f = await botCall();
      const voice = f.voices[0]!;
      expect(f.session.renegotiate).not.toHaveBeenCalled();
      expect(voice.tracks.map((track) => track.kind)).toEqual(['audio']);
      voice.handlers.onCandidate('candidate:1', '0');
      expect(f.sentNow()).toEqual([
        { type: 'voice-sdp', sdp: 'voice-offer', sdpType: 'offer', v: 1 },
        { type: 'voice-ice', candidate: 'candidate:1', mid: '0', v: 1 },
      ]);
      await f.receive(
        { type: 'voice-sdp', sdpType: 'answer', sdp: 'other' },
        { peerId: STRANGER, deviceId: '' },
      );
      await f.receive({ type: 'voice-ice', candidate: 7 });
      expect(voice.setAnswer).not.toHaveBeenCalled();
      expect(voice.addCandidate).not.toHaveBeenCalled();
      await f.receive({ type: 'voice-sdp', sdpType: 'answer', sdp: 'answer' });
      await f.receive({ type: 'voice-ice', candidate: 'candidate:2', mid: '0' });
      expect(voice.setAnswer).toHaveBeenCalledWith('answer');
      expect(voice.addCandidate).toHaveBeenCalledWith('candidate:2', '0');
      const track = new FakeTrack('audio', 'bot', { muted: true });
      voice.handlers.onTrack(asTrack(track));
      track.unmute();
      expect(f.view()!.remoteStream!.getTracks()).toEqual([track]);
      expect(f.view()!.startedAt).not.toBeNull();
      f.controller.endCall();
      expect(voice.closed).toBe(true);
    });
  });
});
