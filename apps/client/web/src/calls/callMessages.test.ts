import { beforeEach, describe, expect, it, vi } from 'vitest';
import { metrics } from '../lib/metrics';
import { createDispatcher } from '../network/dispatch';
import type { FeatureContext } from '../network/networkFeature';
import { RateLimiter } from '../network/rateLimiter';
import { callRoutes, MAX_VOICE_SDP_CHARS, type CallSignalHandler } from './callMessages';

const PEER = 'b'.repeat(64);
const CONTEXT = {} as FeatureContext;

function fixture() {
  const calls = {
    handleCallSignal: vi.fn<CallSignalHandler['handleCallSignal']>(),
    handleVoiceSignal: vi.fn<CallSignalHandler['handleVoiceSignal']>(),
  };
  const dispatch = createDispatcher({ routes: callRoutes(calls), rateLimiter: new RateLimiter() });
  const rejected = metrics.get('webrtc.rejected');
  return {
    calls,
    send: (message: Record<string, unknown>) =>
      dispatch(CONTEXT, PEER, JSON.stringify({ v: 1, ...message }), 'device-1'),
    rejectedSince: () => metrics.get('webrtc.rejected') - rejected,
  };
}

describe('call message checks', () => {
  let warn: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  it.each([
    [
      { type: 'call-offer', mediaType: 'video' },
      { type: 'call-offer', mediaType: 'video' },
    ],
    [
      { type: 'call-answer', accepted: false },
      { type: 'call-answer', accepted: false },
    ],
    [{ type: 'call-end', extra: 1 }, { type: 'call-end' }],
    [
      { type: 'screen-share', sharing: true },
      { type: 'screen-share', sharing: true },
    ],
  ])('hands %j to the controller as %j, with the device it came from', async (sent, taken) => {
    const f = fixture();
    await f.send(sent);
    expect(f.calls.handleCallSignal).toHaveBeenCalledWith(CONTEXT, taken, {
      peerId: PEER,
      deviceId: 'device-1',
    });
  });

  it.each([
    [{ type: 'call-offer', mediaType: 'screen' }],
    [{ type: 'call-offer' }],
    [{ type: 'call-answer', accepted: 'yes' }],
    [{ type: 'call-answer' }],
    [{ type: 'screen-share', sharing: 1 }],
  ])('refuses %j with its log text and the metric', async (message) => {
    const f = fixture();
    await f.send(message);
    expect(f.calls.handleCallSignal).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledWith(
      '[webrtc]',
      `rejected invalid ${message.type} from`,
      'bbbbbbbb',
    );
    expect(f.rejectedSince()).toBe(1);
  });

  it.each([
    [{ type: 'voice-sdp', sdpType: 'answer', sdp: 'v=0' }, true],
    [{ type: 'voice-sdp', sdpType: 'pranswer', sdp: 'v=0' }, false],
    [{ type: 'voice-sdp', sdpType: 'answer', sdp: 5 }, false],
    [{ type: 'voice-sdp', sdpType: 'answer', sdp: 'x'.repeat(MAX_VOICE_SDP_CHARS + 1) }, false],
    [{ type: 'voice-ice', candidate: 'candidate:1', mid: '0' }, true],
    [{ type: 'voice-ice', candidate: null, mid: '0' }, false],
  ])('voice signal %#: taken %s, a refusal silent', async (message, taken) => {
    const f = fixture();
    await f.send(message);
    expect(f.calls.handleVoiceSignal).toHaveBeenCalledTimes(taken ? 1 : 0);
    expect(warn).not.toHaveBeenCalled();
  });

  it('takes a voice candidate without a string mid as one with none', async () => {
    const f = fixture();
    await f.send({ type: 'voice-ice', candidate: 'candidate:1', mid: 3 });
    expect(f.calls.handleVoiceSignal).toHaveBeenCalledWith(
      { type: 'voice-ice', candidate: 'candidate:1', mid: null },
      { peerId: PEER, deviceId: 'device-1' },
    );
  });
});
