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

interface FakeTransceiver {
  readonly sender: RTCRtpSender;
  readonly receiver: { track: { kind: string } };
  /** Null until an offer gave the transceiver a section. */
  mid: string | null;
  direction: RTCRtpTransceiverDirection;
  currentDirection: RTCRtpTransceiverDirection | null;
  stopping: boolean;
  stop(): void;
}

/**
 * The media sections of a connection as the engine keeps them: a section, once offered,
 * stays for the life of the connection; a sender removed with `removeTrack` keeps its own
 * (a new track gets a new one), while a stopped transceiver frees its section for the next
 * track once an answer has confirmed the stop.
 */
export class FakeMediaSections {
  readonly transceivers: FakeTransceiver[] = [];
  /** One entry per media section: the transceiver using it, or null when free. */
  private readonly sections: (FakeTransceiver | null)[] = [];

  addTrack(track: MediaStreamTrack): RTCRtpSender {
    const sender = {
      track,
      async replaceTrack(next: MediaStreamTrack | null) {
        sender.track = next;
      },
    } as unknown as RTCRtpSender & { track: MediaStreamTrack | null };
    const transceiver: FakeTransceiver = {
      sender,
      receiver: { track: { kind: track.kind } },
      mid: null,
      direction: 'sendrecv',
      currentDirection: null,
      stopping: false,
      stop() {
        this.stopping = true;
      },
    };
    this.transceivers.push(transceiver);
    return sender;
  }

  removeTrack(sender: RTCRtpSender): void {
    (sender as { track: MediaStreamTrack | null }).track = null;
  }

  /** The offer's media lines; a transceiver new since the last offer takes a free section. */
  offerLines(): string {
    for (const transceiver of this.transceivers) {
      if (this.sections.includes(transceiver) || transceiver.stopping) continue;
      const free = this.sections.indexOf(null);
      if (free >= 0) this.sections[free] = transceiver;
      else this.sections.push(transceiver);
      transceiver.mid = String(this.sections.indexOf(transceiver));
    }
    return this.sections.map((t) => (t && !t.stopping ? '\r\nm=live' : '\r\nm=0')).join('');
  }

  /** An answer confirmed the offer: stopped transceivers go, their sections become free. */
  negotiated(): void {
    for (const transceiver of [...this.transceivers]) {
      if (transceiver.stopping && !this.sections.includes(transceiver)) {
        transceiver.currentDirection = 'stopped';
        this.transceivers.splice(this.transceivers.indexOf(transceiver), 1);
      }
    }
    for (let at = 0; at < this.sections.length; at++) {
      const transceiver = this.sections[at];
      if (!transceiver?.stopping) continue;
      transceiver.currentDirection = 'stopped';
      this.sections[at] = null;
      this.transceivers.splice(this.transceivers.indexOf(transceiver), 1);
    }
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
    sdp: `offer-${++this.offers}${this.media.offerLines()}`,
  }));
  /** The media sections and transceivers, modelled as the engine keeps them. */
  readonly media = new FakeMediaSections();
  readonly createAnswer = vi.fn(async () => ({ type: 'answer' as const, sdp: 'answer-1' }));
  /** Follows the descriptions set, as a real connection's does (rollbacks aside). */
  signalingState: RTCSignalingState = 'stable';
  readonly setLocalDescription = vi.fn(async (description: RTCSessionDescriptionInit) => {
    this.signalingState = description.type === 'offer' ? 'have-local-offer' : 'stable';
    if (description.type === 'answer') this.media.negotiated();
  });
  remoteDescription: RTCSessionDescriptionInit | null = null;
  readonly setRemoteDescription = vi.fn(async (description: RTCSessionDescriptionInit) => {
    this.remoteDescription = description;
    this.signalingState = description.type === 'offer' ? 'have-remote-offer' : 'stable';
    if (description.type === 'answer') this.media.negotiated();
  });
  readonly addIceCandidate = vi.fn(async (_candidate: unknown) => {});

  addTrack(track: MediaStreamTrack): RTCRtpSender {
    return this.media.addTrack(track);
  }

  removeTrack(sender: RTCRtpSender): void {
    this.media.removeTrack(sender);
  }

  getSenders(): RTCRtpSender[] {
    return this.media.transceivers.map((t) => t.sender);
  }

  getTransceivers(): RTCRtpTransceiver[] {
    return this.media.transceivers as unknown as RTCRtpTransceiver[];
  }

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
