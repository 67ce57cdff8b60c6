// A data channel and a peer connection that do what the test says, for driving a real
// `PeerSession` without WebRTC.

import { vi } from 'vitest';
import { DATA_CHANNEL_LABEL, PeerSession } from '../network/peerSession';

/** A data channel whose state and `send` the test controls. */
export class FakeChannel extends EventTarget {
  readyState: RTCDataChannelState = 'connecting';
  bufferedAmount = 0;
  bufferedAmountLowThreshold = 0;
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  readonly send = vi.fn<(text: string) => void>();

  constructor(
    readonly label: string,
    readonly options: RTCDataChannelInit = {},
  ) {
    super();
  }

  close(): void {
    this.readyState = 'closed';
  }

  open(): void {
    this.readyState = 'open';
    this.onopen?.();
  }
}

/** A peer connection that answers at once and hands out fake channels. */
export class FakeConnection {
  connectionState: RTCPeerConnectionState = 'new';
  iceConnectionState: RTCIceConnectionState = 'new';
  onicecandidate: ((event: { candidate: Partial<RTCIceCandidate> | null }) => void) | null = null;
  oniceconnectionstatechange: (() => void) | null = null;
  ondatachannel: ((event: { channel: FakeChannel }) => void) | null = null;
  ontrack: ((event: unknown) => void) | null = null;
  onnegotiationneeded: (() => void) | null = null;
  readonly channels: FakeChannel[] = [];
  private offers = 0;

  constructor(readonly configuration: RTCConfiguration) {}

  readonly createOffer = vi.fn(async (_options?: RTCOfferOptions) => ({
    type: 'offer' as const,
    sdp: `offer-${++this.offers}`,
  }));
  readonly createAnswer = vi.fn(async () => ({ type: 'answer' as const, sdp: 'answer-1' }));
  /** Follows the descriptions set, as a real connection's does (rollbacks aside). */
  signalingState: RTCSignalingState = 'stable';
  readonly setLocalDescription = vi.fn(async (description: RTCSessionDescriptionInit) => {
    this.signalingState = description.type === 'offer' ? 'have-local-offer' : 'stable';
  });
  remoteDescription: RTCSessionDescriptionInit | null = null;
  readonly setRemoteDescription = vi.fn(async (description: RTCSessionDescriptionInit) => {
    this.remoteDescription = description;
    this.signalingState = description.type === 'offer' ? 'have-remote-offer' : 'stable';
  });
  readonly addIceCandidate = vi.fn(async (_candidate: unknown) => {});

  createDataChannel(label: string, options: RTCDataChannelInit): FakeChannel {
    const channel = new FakeChannel(label, options);
    this.channels.push(channel);
    return channel;
  }

  close(): void {
    this.connectionState = 'closed';
  }

  ice(state: RTCIceConnectionState): void {
    this.iceConnectionState = state;
    this.oniceconnectionstatechange?.();
  }
}

/** A real session to the peer over a fake connection, its data channel already open. */
export function sessionWithOpenChannel(peerId: string): {
  session: PeerSession;
  channel: FakeChannel;
} {
  let pc!: FakeConnection;
  const session = new PeerSession(
    peerId,
    () => {},
    { onOpen: () => {}, onClose: () => {}, onMessage: () => {} },
    {
      createPeerConnection: (configuration) => {
        pc = new FakeConnection(configuration);
        return pc as unknown as RTCPeerConnection;
      },
    },
  );
  // The peer opened the channel: no offer from this side, so no ICE deadline is running.
  const channel = new FakeChannel(DATA_CHANNEL_LABEL);
  pc.ondatachannel?.({ channel });
  channel.open();
  return { session, channel };
}
