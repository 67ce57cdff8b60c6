import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeChannel, FakeConnection } from '../test/fakeRtc';
import type { SignalPayload } from './discoveryFrames';
import {
  ANSWER_WAIT_MS,
  ICE_TIMEOUT_MS,
  PeerSession,
  type PeerSessionHandlers,
} from './peerSession';

const PEER = 'b'.repeat(64);

function makeSession(iceServers: RTCIceServer[] = [], polite = true) {
  const signals: SignalPayload[] = [];
  const handlers = {
    onOpen: vi.fn<PeerSessionHandlers['onOpen']>(),
    onClose: vi.fn<PeerSessionHandlers['onClose']>(),
    onMessage: vi.fn<PeerSessionHandlers['onMessage']>(),
    onTrack: vi.fn<NonNullable<PeerSessionHandlers['onTrack']>>(),
  };
  let pc!: FakeConnection;
  const session = new PeerSession(PEER, (payload) => signals.push(payload), handlers, {
    iceServers,
    polite,
    createPeerConnection: (configuration) => {
      pc = new FakeConnection(configuration);
      return pc as unknown as RTCPeerConnection;
    },
  });
  const channel = () => session.dataChannel as unknown as FakeChannel;
  return { session, pc, signals, handlers, channel };
}

describe('PeerSession', () => {
  let warn: ReturnType<typeof vi.spyOn>;
  let error: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    vi.useFakeTimers();
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    error = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  it('gives the connection the ICE servers only when there are some', () => {
    const servers = [{ urls: 'stun:stun.example.org' }];
    expect(makeSession(servers).pc.configuration).toEqual({ iceServers: servers });
    expect(makeSession([]).pc.configuration).toEqual({});
  });

  it('offers on an ordered "data" channel, and a repeated offer keeps that channel', async () => {
    const { session, pc, signals } = makeSession();
    await session.createOffer();
    expect(pc.channels).toHaveLength(1);
    expect(pc.channels[0]).toMatchObject({ label: 'data', options: { ordered: true } });
    expect(pc.setLocalDescription).toHaveBeenCalledWith({ type: 'offer', sdp: 'offer-1' });
    await session.createOffer();
    expect(pc.channels).toHaveLength(1);
    expect(signals).toEqual([
      { type: 'offer', sdp: 'offer-1' },
      { type: 'offer', sdp: 'offer-2' },
    ]);
  });

  it('answers an offer, and applies candidates of the generation it took', async () => {
    const { session, pc, signals } = makeSession();
    await session.handleSignal({ type: 'offer', sdp: 'v=0\r\na=ice-ufrag:gen1\r\n' });
    expect(pc.setRemoteDescription).toHaveBeenCalledWith({
      type: 'offer',
      sdp: 'v=0\r\na=ice-ufrag:gen1\r\n',
    });
    expect(signals).toEqual([{ type: 'answer', sdp: 'answer-1' }]);

    const candidate = (ufrag: string) => ({
      candidate: `candidate:1 1 udp 2122260223 198.18.0.1 5000 typ host ufrag ${ufrag}`,
      sdpMid: null,
      sdpMLineIndex: 0,
    });
    await session.handleSignal({ type: 'ice-candidate', ...candidate('gen1') });
    expect(pc.addIceCandidate).toHaveBeenCalledExactlyOnceWith(candidate('gen1'));
    // A generation given up: the offer it came with was replaced by an ICE restart.
    await session.handleSignal({ type: 'ice-candidate', ...candidate('gen0') });
    expect(pc.addIceCandidate).toHaveBeenCalledOnce();

    pc.addIceCandidate.mockRejectedValueOnce(new Error('bad candidate'));
    await expect(
      session.handleSignal({ type: 'ice-candidate', ...candidate('gen1') }),
    ).rejects.toThrow('bad candidate');
  });

  it.each([
    ['an answer while our offer waits for one', true, 'answer', true],
    ['an answer with no offer of ours out', false, 'answer', false],
    ['a candidate once an answer was taken', true, 'candidate', true],
    ['a candidate before any description of the peer', false, 'candidate', false],
  ] as const)('applies %s: %s', async (_, offered, kind, applied) => {
    const { session, pc } = makeSession();
    if (offered) await session.createOffer();
    if (kind === 'candidate') {
      if (offered) await session.handleSignal({ type: 'answer', sdp: 'remote-answer' });
      const candidate = { candidate: 'candidate:7', sdpMid: '0', sdpMLineIndex: 0 };
      await session.handleSignal({ type: 'ice-candidate', ...candidate });
      expect(pc.addIceCandidate).toHaveBeenCalledTimes(applied ? 1 : 0);
    } else {
      await session.handleSignal({ type: 'answer', sdp: 'remote-answer' });
      expect(pc.setRemoteDescription).toHaveBeenCalledTimes(applied ? 1 : 0);
      expect(pc.signalingState).toBe('stable');
    }
  });

  describe('crossed ICE restart offers', () => {
    const restartOffer = { type: 'offer' as const, sdp: 'peer-restart' };

    it.each([
      ['impolite side (it made the first offer)', true, false],
      ['polite side (it answered the first offer)', false, true],
    ])(
      'the %s, with its own restart offer out, answers the peer’s: %s',
      async (_, offeredFirst, answers) => {
        const { session, pc, signals } = makeSession([], !offeredFirst);
        if (offeredFirst) {
          await session.createOffer();
          await session.handleSignal({ type: 'answer', sdp: 'first-answer' });
        } else {
          await session.handleSignal({ type: 'offer', sdp: 'first-offer' });
        }
        pc.ice('disconnected');
        await vi.advanceTimersByTimeAsync(0);
        expect(pc.signalingState).toBe('have-local-offer');
        signals.length = 0;

        await session.handleSignal(restartOffer);
        expect(pc.setRemoteDescription).toHaveBeenCalledTimes(answers ? 2 : 1);
        expect(signals).toEqual(answers ? [{ type: 'answer', sdp: 'answer-1' }] : []);
      },
    );

    it('the impolite side drops the peer’s while its own is still being made', async () => {
      const { session, pc, signals } = makeSession([], false);
      await session.createOffer();
      await session.handleSignal({ type: 'answer', sdp: 'first-answer' });
      signals.length = 0;
      let made!: () => void;
      pc.createOffer.mockImplementationOnce(
        () => new Promise((resolve) => (made = () => resolve({ type: 'offer', sdp: 'ours' }))),
      );
      pc.ice('disconnected');
      await session.handleSignal(restartOffer);
      made();
      await vi.advanceTimersByTimeAsync(0);
      expect(pc.setRemoteDescription).not.toHaveBeenCalledWith(restartOffer);
      expect(signals).toEqual([{ type: 'offer', sdp: 'ours' }]);
    });

    it('a polite side whose restart offer fails because the peer’s came first stays open and answers', async () => {
      const { session, pc, signals, handlers } = makeSession();
      await session.handleSignal({ type: 'offer', sdp: 'first-offer' });
      signals.length = 0;
      let refuse!: () => void;
      pc.createOffer.mockImplementationOnce(
        () =>
          new Promise((_, reject) => (refuse = () => reject(new Error('wrong signaling state')))),
      );
      pc.ice('disconnected');
      const answered = session.handleSignal(restartOffer);
      refuse();
      await answered;
      await vi.advanceTimersByTimeAsync(0);
      expect(handlers.onClose).not.toHaveBeenCalled();
      expect(warn).not.toHaveBeenCalledWith(
        '[webrtc]',
        'ICE restart failed for bbbbbbbb...:',
        expect.anything(),
      );
      expect(signals).toEqual([{ type: 'answer', sdp: 'answer-1' }]);
    });

    it('the impolite side answers a restart offer when it has none out', async () => {
      const { session, signals } = makeSession([], false);
      await session.createOffer();
      await session.handleSignal({ type: 'answer', sdp: 'first-answer' });
      signals.length = 0;
      await session.handleSignal(restartOffer);
      expect(signals).toEqual([{ type: 'answer', sdp: 'answer-1' }]);
    });
  });

  // Chromium's origin lines: the session ID stays for the life of a connection, the version
  // counts its renegotiations (an ICE restart among them).
  const sdp = (id: string, version: number) =>
    `v=0\r\no=- ${id} ${version} IN IP4 127.0.0.1\r\ns=-\r\n`;

  it.each([
    ['no remote description yet', null, sdp('111', 3), false],
    ['a renegotiation of the connection the session holds', sdp('111', 2), sdp('111', 3), false],
    ['a new connection of the peer', sdp('111', 2), sdp('222', 2), true],
    ['an offer without an origin line', sdp('111', 2), 'v=0\r\n', false],
    ['a remote description without one', 'v=0\r\n', sdp('111', 2), false],
  ])(
    'with %s, tells whether an offer comes from a new connection',
    async (_, remote, offer, isNew) => {
      const { session } = makeSession();
      if (remote !== null) await session.handleSignal({ type: 'offer', sdp: remote });
      expect(session.isFromNewConnection(offer)).toBe(isNew);
    },
  );

  it('takes the data channel the other side opened', () => {
    const { session, pc, handlers } = makeSession();
    const channel = new FakeChannel('data');
    pc.ondatachannel?.({ channel });
    channel.onmessage?.({ data: '{"type":"typing"}' });
    expect(session.dataChannel).toBe(channel);
    expect(handlers.onMessage).toHaveBeenCalledWith('{"type":"typing"}');
  });

  it('signals local candidates but not the end-of-candidates marker', () => {
    const { pc, signals } = makeSession();
    pc.onicecandidate?.({ candidate: { candidate: 'candidate:7', sdpMid: '0', sdpMLineIndex: 0 } });
    pc.onicecandidate?.({ candidate: { candidate: '', sdpMid: '0', sdpMLineIndex: 0 } });
    pc.onicecandidate?.({ candidate: null });
    expect(signals).toEqual([
      { type: 'ice-candidate', candidate: 'candidate:7', sdpMid: '0', sdpMLineIndex: 0 },
    ]);
  });

  describe('ICE deadline', () => {
    it('closes with "ice-timeout" when the channel is not open 30 s after the offer', async () => {
      const { session, pc, handlers } = makeSession();
      await session.createOffer();
      vi.advanceTimersByTime(ICE_TIMEOUT_MS - 1);
      expect(handlers.onClose).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(warn).toHaveBeenCalledWith('[webrtc]', 'ICE timeout for bbbbbbbb... — closing');
      expect(handlers.onClose).toHaveBeenCalledExactlyOnceWith('ice-timeout');
      expect(pc.connectionState).toBe('closed');
      expect(session.isAlive()).toBe(false);
    });

    it.each([
      ['ICE is connected again', 'connected', false],
      ['ICE never reconnected, though the channel still reads open', 'disconnected', true],
    ] as const)(
      'after an ICE restart of an open session, closes at the deadline only when %s: %s',
      async (_, stateAtDeadline, closes) => {
        const { session, pc, channel, handlers } = makeSession();
        await session.createOffer();
        channel().open();
        pc.ice('connected');
        pc.ice('disconnected');
        await vi.advanceTimersByTimeAsync(0);
        expect(pc.createOffer).toHaveBeenLastCalledWith({ iceRestart: true });
        // Set without the event: a reconnect clears the deadline itself.
        pc.iceConnectionState = stateAtDeadline;
        vi.advanceTimersByTime(ICE_TIMEOUT_MS);
        expect(handlers.onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
        if (closes) expect(handlers.onClose).toHaveBeenCalledWith('ice-timeout');
      },
    );

    it('is cleared when the channel opens, and by a connected ICE state after an answer', async () => {
      const offering = makeSession();
      await offering.session.createOffer();
      offering.channel().open();
      const answering = makeSession();
      await answering.session.handleSignal({ type: 'offer', sdp: 'o' });
      answering.pc.ice('connected');
      vi.advanceTimersByTime(ICE_TIMEOUT_MS * 2);
      expect(offering.handlers.onOpen).toHaveBeenCalledOnce();
      expect(offering.handlers.onClose).not.toHaveBeenCalled();
      expect(answering.handlers.onClose).not.toHaveBeenCalled();
    });
  });

  describe('ICE restarts', () => {
    it('restarts twice after failures, then closes with "ice-failed"', async () => {
      const { pc, handlers, signals } = makeSession();
      pc.ice('failed');
      await vi.advanceTimersByTimeAsync(0);
      pc.ice('failed');
      await vi.advanceTimersByTimeAsync(0);
      expect(pc.createOffer).toHaveBeenCalledTimes(2);
      expect(pc.createOffer).toHaveBeenCalledWith({ iceRestart: true });
      expect(signals.map((s) => s.type)).toEqual(['offer', 'offer']);
      pc.ice('failed');
      expect(warn).toHaveBeenCalledWith(
        '[webrtc]',
        'ICE restart exhausted for bbbbbbbb... — closing',
      );
      expect(handlers.onClose).toHaveBeenCalledExactlyOnceWith('ice-failed');
    });

    it('counts afresh after connecting, and restarts on every disconnect', async () => {
      const { session, pc, handlers } = makeSession();
      pc.ice('failed');
      pc.ice('failed');
      await vi.advanceTimersByTimeAsync(0);
      pc.ice('connected');
      expect(session.iceRestartCount).toBe(0);
      for (let i = 0; i < 4; i++) pc.ice('disconnected');
      await vi.advanceTimersByTimeAsync(0);
      expect(session.iceRestartCount).toBe(4);
      expect(handlers.onClose).not.toHaveBeenCalled();
    });

    it('closes with "ice-failed" when the restart offer cannot be made', async () => {
      const { pc, handlers } = makeSession();
      pc.createOffer.mockRejectedValueOnce(new Error('no offer'));
      pc.ice('disconnected');
      await vi.advanceTimersByTimeAsync(0);
      expect(warn).toHaveBeenCalledWith(
        '[webrtc]',
        'ICE restart failed for bbbbbbbb...:',
        expect.any(Error),
      );
      expect(handlers.onClose).toHaveBeenCalledExactlyOnceWith('ice-failed');
    });
  });

  describe('data channel', () => {
    it('keeps a channel error as the reason of the close that follows', async () => {
      const { session, channel, handlers } = makeSession();
      await session.createOffer();
      channel().open();
      channel().onerror?.({ type: 'error' });
      expect(handlers.onClose).not.toHaveBeenCalled();
      channel().onclose?.();
      expect(handlers.onClose).toHaveBeenCalledWith('data-channel-error');
    });

    it('logs a failing open handler as "onOpen error:"', async () => {
      const { session, channel, handlers } = makeSession();
      handlers.onOpen.mockRejectedValueOnce(new Error('step failed'));
      await session.createOffer();
      channel().open();
      await vi.advanceTimersByTimeAsync(0);
      expect(error).toHaveBeenCalledWith('[webrtc]', 'onOpen error:', expect.any(Error));
    });

    it('sends only on an open channel, swallows a throwing send and answers whether the channel took it', async () => {
      const { session, channel } = makeSession();
      expect(session.send('early')).toBe(false);
      expect(warn).toHaveBeenLastCalledWith(
        '[webrtc]',
        'send failed to bbbbbbbb... — data channel state: null',
      );
      await session.createOffer();
      expect(session.send('connecting')).toBe(false);
      expect(warn).toHaveBeenLastCalledWith(
        '[webrtc]',
        'send failed to bbbbbbbb... — data channel state: connecting',
      );
      channel().open();
      expect(session.send('hello')).toBe(true);
      expect(channel().send).toHaveBeenCalledExactlyOnceWith('hello');
      channel().send.mockImplementationOnce(() => {
        throw new Error('send queue is full');
      });
      expect(session.send('too much')).toBe(false);
      expect(warn).toHaveBeenLastCalledWith(
        '[webrtc]',
        'send threw for bbbbbbbb...:',
        expect.any(Error),
      );
    });

    it('lets a bulk sender wait until the buffered amount drains', async () => {
      const { session, channel } = makeSession();
      await session.createOffer();
      channel().open();
      channel().bufferedAmount = 100;
      await expect(session.waitForBufferedAmountLow(100, 10)).resolves.toBeUndefined();
      channel().bufferedAmount = 101;
      let drained = false;
      void session.waitForBufferedAmountLow(100, 10).then(() => (drained = true));
      await vi.advanceTimersByTimeAsync(0);
      expect(drained).toBe(false);
      expect(channel().bufferedAmountLowThreshold).toBe(10);
      channel().dispatchEvent(new Event('bufferedamountlow'));
      await vi.advanceTimersByTimeAsync(0);
      expect(drained).toBe(true);
    });
  });

  it('closes quietly with close(), and tells its owner with closeWithReason()', async () => {
    const quiet = makeSession();
    await quiet.session.createOffer();
    quiet.session.close();
    expect(quiet.pc.connectionState).toBe('closed');
    expect(quiet.channel().readyState).toBe('closed');
    expect(quiet.channel().onclose).toBeNull();
    expect(quiet.pc.oniceconnectionstatechange).toBeNull();
    vi.advanceTimersByTime(ICE_TIMEOUT_MS);
    expect(quiet.handlers.onClose).not.toHaveBeenCalled();

    const told = makeSession();
    told.session.closeWithReason('ice-failed');
    told.session.closeWithReason('ice-timeout');
    expect(told.handlers.onClose).toHaveBeenCalledExactlyOnceWith('ice-failed');
    expect(told.session.closeReason).toBe('ice-failed');
  });

  describe('call media', () => {
    /** A session whose connection is up: it made the first offer and took the answer. */
    async function connected(polite: boolean) {
      const made = makeSession([], polite);
      if (polite) await made.session.handleSignal({ type: 'offer', sdp: 'first-offer' });
      else {
        await made.session.createOffer();
        await made.session.handleSignal({ type: 'answer', sdp: 'first-answer' });
      }
      made.signals.length = 0;
      return made;
    }
    const track = (kind: string) => ({ kind }) as MediaStreamTrack;
    const offers = (signals: SignalPayload[]) => signals.filter((s) => s.type === 'offer');

    it('keeps one offer in flight: asks made meanwhile run once, after the answer', async () => {
      const { session, signals } = await connected(false);
      void session.renegotiate();
      void session.renegotiate();
      const last = session.renegotiate();
      await vi.advanceTimersByTimeAsync(0);
      expect(offers(signals)).toHaveLength(1);
      await session.handleSignal({ type: 'answer', sdp: 'a1' });
      await vi.advanceTimersByTimeAsync(0);
      expect(offers(signals)).toHaveLength(2);
      await session.handleSignal({ type: 'answer', sdp: 'a2' });
      await last;
      expect(offers(signals)).toHaveLength(2);
    });

    it('the polite side rolls its offer back, answers the peer’s, then offers again', async () => {
      const { session, pc, signals } = await connected(true);
      const done = session.renegotiate();
      await vi.advanceTimersByTimeAsync(0);
      expect(pc.signalingState).toBe('have-local-offer');
      await session.handleSignal({ type: 'offer', sdp: 'peer-media' });
      expect(pc.setLocalDescription).toHaveBeenCalledWith({ type: 'rollback' });
      await vi.advanceTimersByTimeAsync(0);
      expect(signals.map((s) => s.type)).toEqual(['offer', 'answer', 'offer']);
      await session.handleSignal({ type: 'answer', sdp: 'a' });
      await done;
      expect(pc.signalingState).toBe('stable');
    });

    it('the impolite side ignores a colliding offer and keeps its own', async () => {
      const { session, pc, signals } = await connected(false);
      const done = session.renegotiate();
      await vi.advanceTimersByTimeAsync(0);
      await session.handleSignal({ type: 'offer', sdp: 'peer-media' });
      expect(pc.setRemoteDescription).not.toHaveBeenCalledWith({
        type: 'offer',
        sdp: 'peer-media',
      });
      await session.handleSignal({ type: 'answer', sdp: 'a' });
      await done;
      expect(signals.map((s) => s.type)).toEqual(['offer']);
    });

    it('the impolite side takes an offer that follows the peer’s answer before it was applied', async () => {
      const { session, pc, signals } = await connected(false);
      const done = session.renegotiate();
      await vi.advanceTimersByTimeAsync(0);
      // The engine takes its time over the answer; the peer's next offer is already here.
      let applyAnswer = () => {};
      pc.setRemoteDescription.mockImplementationOnce(
        (description) =>
          new Promise<void>((resolve) => {
            applyAnswer = () => {
              pc.remoteDescription = description;
              pc.signalingState = 'stable';
              resolve();
            };
          }),
      );
      const answered = session.handleSignal({ type: 'answer', sdp: 'a' });
      const offered = session.handleSignal({ type: 'offer', sdp: 'peer-next' });
      await vi.advanceTimersByTimeAsync(0);
      applyAnswer();
      await Promise.all([answered, offered, done]);
      expect(pc.setRemoteDescription).toHaveBeenLastCalledWith({ type: 'offer', sdp: 'peer-next' });
      expect(signals.map((s) => s.type)).toEqual(['offer', 'answer']);
    });

    it('gives up waiting for an answer that never comes', async () => {
      const { session, signals } = await connected(false);
      void session.renegotiate();
      const second = session.renegotiate();
      await vi.advanceTimersByTimeAsync(ANSWER_WAIT_MS);
      expect(offers(signals)).toHaveLength(2);
      await vi.advanceTimersByTimeAsync(ANSWER_WAIT_MS);
      await second;
    });

    it('ten calls that stop their senders keep the offer’s media sections bounded', async () => {
      const { session, signals } = await connected(false);
      const sections = () => (offers(signals).at(-1)?.sdp.match(/m=/g) ?? []).length;
      for (let call = 0; call < 10; call++) {
        const senders = [session.addTrack(track('audio')), session.addTrack(track('video'))];
        const added = session.renegotiate();
        await vi.advanceTimersByTimeAsync(0);
        await session.handleSignal({ type: 'answer', sdp: `call-${call}` });
        await added;
        expect(sections()).toBe(2);
        expect(session.stopSenders(senders)).toBe(true);
        const stopped = session.renegotiate();
        await vi.advanceTimersByTimeAsync(0);
        await session.handleSignal({ type: 'answer', sdp: `end-${call}` });
        await stopped;
      }
      expect(sections()).toBe(2);
      expect(session.mediaCounts()).toMatchObject({ senders: 0, transceivers: 0 });
      expect(session.mediaCounts().offerChars).toBe(offers(signals).at(-1)?.sdp.length);
    });

    it('a call ended while ringing owes the peer no offer and lends its sender to the next', async () => {
      const { session, signals } = await connected(false);
      const sections = () => (offers(signals).at(-1)?.sdp.match(/m=/g) ?? []).length;
      const ringing = session.addTrack(track('audio'));
      expect(session.stopSenders([ringing])).toBe(false);
      expect(session.mediaCounts().sendersWithTrack).toBe(0);

      const next = track('audio');
      expect(session.addTrack(next)).toBe(ringing);
      await vi.advanceTimersByTimeAsync(0);
      expect(ringing.track).toBe(next);
      const added = session.renegotiate();
      await vi.advanceTimersByTimeAsync(0);
      await session.handleSignal({ type: 'answer', sdp: 'call' });
      await added;
      expect(sections()).toBe(1);
      expect(session.stopSenders([ringing])).toBe(true);
    });
  });
});
