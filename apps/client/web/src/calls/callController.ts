// The one current call: its state for the views, the operations they call, the handlers of
// the call messages and media, the records written when a call ends, and the clean-up that
// leaves no device open. Media ride the connection of the one session (peer and device) the
// call was placed or received on; a bot's voice gets a connection of its own.
//
// Every await may see the call end: each step holds the call it started for and checks,
// after waiting, that the same call (by token, never by peer) is still current; a stream
// that arrives for a call gone by is stopped at once.

import { createLogger } from '../lib/logger';
import { incrementMetric } from '../lib/metrics';
import type { StoreListener } from '../lib/store';
import type { FeatureContext } from '../network/networkFeature';
import { mediaOf, type SessionMedia } from '../network/peerSession';
import type { SessionAddress } from '../network/sessionAddress';
import { VoiceConnection, type VoiceConnectionFactory } from '../network/voiceConnection';
import { BOT_VOICE_FALLBACK_STUN } from '../config';
import {
  deviceErrorText,
  isRefusal,
  openCallDevices,
  openCamera,
  openScreen,
  SCREEN_FAILED_TEXT,
  systemMediaDevices,
  type MediaDevicesLike,
} from './callDevices';
import { recordCallEvent, type CallEventKind, type CallRecordStore } from './callEvents';
import { startBotVoice, voiceIceServers } from './botVoice';
import {
  callDebugSnapshot,
  peerCallStats,
  type CallDebugSnapshot,
  type CallStatsSnapshot,
} from './callDiagnostics';
import { newCall, sameAddress, type CurrentCall } from './currentCall';
import type { CallPeerMessage, CallSignalHandler, VoicePeerMessage } from './callMessages';
import type {
  ActiveCall,
  CallController,
  CallDirection,
  CallMediaType,
  CallOpening,
  CallSnapshot,
  RingEvent,
} from './callState';
import { CallStateStore } from './callStateStore';
import { CONNECT_TIMEOUT_MS, INCOMING_RING_MS, OUTGOING_RING_MS } from './callTiming';
import { OfferBook } from './offerBook';
import { defaultStreamFactory, RemoteMedia, type StreamFactory } from './remoteMedia';

const log = createLogger('webrtc');

export const NOT_CONNECTED_TEXT = 'Call could not be connected';
/** Tracks kept from a ringing call's session; a call has a handful at most. */
const MAX_EARLY_TRACKS = 8;

export interface CallControllerDeps {
  /** Where call-event records go. */
  readonly messages: CallRecordStore;
  /** Whether the peer announced itself as a bot (its voice then gets its own connection). */
  isBot(peerId: string): boolean;
  /** The system's devices by default; null where there are none. */
  readonly devices?: MediaDevicesLike | null;
  readonly now?: () => number;
  readonly createStream?: StreamFactory;
  readonly createVoiceConnection?: VoiceConnectionFactory;
  /** The bot voice connection's STUN server when the discovery server gave none. */
  readonly fallbackStun?: string;
}

const peer8 = (peerId: string) => peerId.slice(0, 8);

export class CallControllerImpl implements CallController, CallSignalHandler {
  private context: FeatureContext | null = null;
  private call: CurrentCall | null = null;
  private readonly store = new CallStateStore();
  private nextToken = 1;
  private readonly offers = new OfferBook();
  private readonly devices: MediaDevicesLike | null;
  private readonly now: () => number;
  private readonly createStream: StreamFactory;
  private readonly createVoiceConnection: VoiceConnectionFactory;
  private readonly fallbackStun: string;

  constructor(private readonly deps: CallControllerDeps) {
    this.devices = deps.devices !== undefined ? deps.devices : systemMediaDevices();
    this.now = deps.now ?? Date.now;
    this.createStream = deps.createStream ?? defaultStreamFactory;
    this.createVoiceConnection =
      deps.createVoiceConnection ??
      ((iceServers, handlers) => new VoiceConnection(iceServers, handlers));
    this.fallbackStun = deps.fallbackStun ?? BOT_VOICE_FALLBACK_STUN;
  }

  // ---- the store the views read ----

  subscribe(listener: StoreListener): () => void {
    return this.store.subscribe(listener);
  }

  getSnapshot(): CallSnapshot {
    return this.store.getSnapshot();
  }

  onRing(listener: (event: RingEvent) => void): () => void {
    return this.store.onRing(listener);
  }

  // ---- life with the network service ----

  attach(context: FeatureContext): void {
    this.context = context;
  }

  /** The service is going away: the call ends here without a record or a message. */
  stop(): void {
    if (this.call) this.cleanUp(this.call);
    this.store.stop();
    this.context = null;
  }

  // ---- operations ----

  async startCall(peerId: string, mediaType: CallMediaType): Promise<void> {
    const context = this.context;
    if (this.call || !context) return;
    const open = context.connMgr.openSessionsOf(peerId)[0];
    if (!open) return;
    this.setError(null);
    const call = this.begin(open.address, mediaType, 'outgoing', 'call');
    let stream: MediaStream | null = null;
    try {
      stream = await openCallDevices(this.devices, mediaType);
      if (!this.isCurrent(call)) return stopStream(stream);
      this.addLocalStream(call, stream);
      if (!this.send(call, { type: 'call-offer', mediaType })) {
        throw new Error('the session closed');
      }
      log.info(`started ${mediaType} call with ${peer8(peerId)}...`);
      this.setTimer(call, OUTGOING_RING_MS, () => {
        if (this.isCurrent(call) && call.view.state === 'ringing') this.endCall();
      });
      this.update(call, {}, null);
    } catch (error) {
      log.error('failed to start call:', error);
      if (stream && !this.isCurrent(call)) stopStream(stream);
      if (this.isCurrent(call)) {
        this.cleanUp(call);
        this.setError(deviceErrorText(error));
      }
    }
  }

  async answerCall(): Promise<void> {
    const call = this.call;
    if (!call || call.view.state !== 'ringing' || call.view.direction !== 'incoming') return;
    if (!this.context?.sessionAt(call.address)?.isOpen()) return;
    if (this.store.getSnapshot().opening !== null) return;
    this.clearTimer(call);
    this.setOpening('answer');
    const { mediaType } = call.view;
    let stream: MediaStream | null = null;
    try {
      stream = await openCallDevices(this.devices, mediaType);
      if (!this.isCurrent(call)) return stopStream(stream);
      this.addLocalStream(call, stream);
      this.becomeActive(call);
      if (!this.send(call, { type: 'call-answer', accepted: true })) {
        throw new Error('the session closed');
      }
      log.info(`answered ${mediaType} call from ${peer8(call.address.peerId)}...`);
      this.setOpening(null);
    } catch (error) {
      log.error('failed to answer call:', error);
      if (stream && !this.isCurrent(call)) stopStream(stream);
      if (this.isCurrent(call)) {
        this.send(call, { type: 'call-answer', accepted: false });
        this.cleanUp(call);
        this.setError(deviceErrorText(error));
      }
    }
  }

  declineCall(): void {
    const call = this.call;
    if (!call || call.view.state !== 'ringing' || call.view.direction !== 'incoming') return;
    this.record(call, 'declined', null);
    this.send(call, { type: 'call-answer', accepted: false });
    this.cleanUp(call);
  }

  endCall(): void {
    const call = this.call;
    if (!call) return;
    if (call.view.state === 'ringing' && call.view.direction === 'incoming') {
      this.declineCall();
      return;
    }
    if (call.view.state === 'active') this.record(call, 'completed', this.duration(call));
    else this.record(call, 'cancelled', null);
    this.send(call, { type: 'call-end' });
    this.cleanUp(call);
  }

  toggleMute(): void {
    const call = this.call;
    const stream = call?.view.localStream;
    if (!call || !stream) return;
    const isMuted = !call.view.isMuted;
    for (const track of stream.getAudioTracks()) track.enabled = !isMuted;
    this.update(call, { isMuted });
  }

  /**
   * Camera off stops the camera (its light goes out) and empties its sender; camera on opens
   * the default camera into that same sender, so no renegotiation is needed unless the call
   * never had one.
   */
  async toggleVideo(): Promise<void> {
    const call = this.call;
    const stream = call?.view.localStream;
    if (!call || !stream || this.store.getSnapshot().opening !== null) return;
    const media = this.mediaFor(call);
    if (!call.view.isVideoOff) {
      const camera = call.screenTrack ? call.cameraTrack : this.cameraOnSender(call);
      for (const track of stream.getVideoTracks()) {
        if (track === call.screenTrack) continue;
        track.stop();
        stream.removeTrack(track);
      }
      if (call.screenTrack) call.cameraTrack = null;
      else if (call.videoSender && camera) await this.replaceOn(media, call.videoSender, null);
      if (this.isCurrent(call)) this.update(call, { isVideoOff: true });
      return;
    }
    this.setOpening('camera');
    try {
      const track = await openCamera(this.devices);
      if (!this.isCurrent(call)) return track.stop();
      stream.addTrack(track);
      if (call.screenTrack) {
        // The screen holds the video sender; the camera goes back on it when sharing stops.
        call.cameraTrack = track;
      } else if (call.videoSender) {
        await this.replaceOn(media, call.videoSender, track);
      } else if (media) {
        call.videoSender = media.addTrack(track, stream);
        call.senders.push(call.videoSender);
        if (call.view.state === 'active') this.renegotiate(media);
      }
      if (!this.isCurrent(call)) return;
      this.update(call, { isVideoOff: false, mediaType: 'video' }, null);
    } catch (error) {
      log.error('failed to re-enable video:', error);
      if (this.isCurrent(call)) this.setOpening(null);
    }
  }

  async toggleScreenShare(): Promise<void> {
    const call = this.call;
    if (!call || call.view.state !== 'active' || this.store.getSnapshot().opening !== null) return;
    if (call.screenTrack) {
      await this.stopSharing(call);
      return;
    }
    this.setOpening('screen');
    let screen: MediaStreamTrack | null = null;
    try {
      screen = await openScreen(this.devices);
      if (!this.isCurrent(call)) return screen.stop();
      const media = this.mediaFor(call);
      if (!media) throw new Error('the session closed');
      const captured = screen;
      captured.addEventListener('ended', () => {
        if (this.isCurrent(call) && call.screenTrack === captured) void this.stopSharing(call);
      });
      call.screenTrack = captured;
      if (call.videoSender) {
        call.cameraTrack = this.cameraOnSender(call);
        await media.replaceTrack(call.videoSender, captured);
      } else {
        call.videoSender = media.addTrack(captured, call.view.localStream ?? this.createStream());
        call.senders.push(call.videoSender);
        this.renegotiate(media);
      }
      if (!this.isCurrent(call)) return;
      this.send(call, { type: 'screen-share', sharing: true });
      this.update(call, { isScreenSharing: true }, null);
      log.info('started screen sharing');
    } catch (error) {
      log.error('failed to start screen sharing:', error);
      if (screen) {
        screen.stop();
        if (call.screenTrack === screen) call.screenTrack = null;
      }
      if (this.isCurrent(call)) {
        this.setOpening(null);
        if (!isRefusal(error)) this.setError(SCREEN_FAILED_TEXT);
      }
    }
  }

  // ---- what the peer-session layer hands over ----

  handleCallSignal(
    context: FeatureContext,
    message: CallPeerMessage,
    origin: SessionAddress,
  ): void {
    this.context ??= context;
    if (message.type === 'call-offer') {
      this.onOffer(origin, message.mediaType);
      return;
    }
    const call = this.call;
    // Messages for no call, or from another peer or device than the call's, change nothing.
    if (!call || !sameAddress(call.address, origin)) {
      log.debug(`ignored ${message.type} from ${peer8(origin.peerId)}... for no current call`);
      return;
    }
    switch (message.type) {
      case 'call-answer':
        this.onAnswer(call, message.accepted);
        return;
      case 'call-end':
        this.onEnd(call);
        return;
      case 'screen-share':
        if (call.view.state === 'active') {
          this.update(call, { remoteIsScreenSharing: message.sharing });
        }
        return;
    }
  }

  handleVoiceSignal(message: VoicePeerMessage, origin: SessionAddress): void {
    const call = this.call;
    const voice = call?.voice;
    if (!call || !voice || !sameAddress(call.address, origin)) return;
    if (message.type === 'voice-sdp') {
      if (message.sdpType !== 'answer') return;
      voice.setAnswer(message.sdp).catch((error: unknown) => {
        log.error('failed to set bot voice answer:', error);
      });
      return;
    }
    voice.addCandidate(message.candidate, message.mid).catch((error: unknown) => {
      log.error('failed to add bot voice ICE candidate:', error);
    });
  }

  /** A remote track on a session's connection: it joins the call's stream when it is its. */
  handleTrack(event: RTCTrackEvent, origin: SessionAddress): void {
    const call = this.call;
    if (!call || !sameAddress(call.address, origin)) return;
    if (call.view.state === 'active') this.takeRemoteTrack(call, event.track);
    else if (call.earlyTracks.length < MAX_EARLY_TRACKS) call.earlyTracks.push(event.track);
  }

  /** Any end of the call's session: the call is lost. */
  handleSessionEnd(address: SessionAddress): void {
    const call = this.call;
    if (!call || !sameAddress(call.address, address)) return;
    const { state, direction } = call.view;
    if (state === 'active') this.record(call, 'dropped', this.duration(call));
    else this.record(call, direction === 'incoming' ? 'missed' : 'cancelled', null);
    this.cleanUp(call);
  }

  // ---- diagnostics ----

  debug(): CallDebugSnapshot {
    const call = this.call;
    return callDebugSnapshot(call, call ? this.mediaFor(call) : null);
  }

  /** RTP counters of every open session with the peer, and of the bot voice connection. */
  stats(peerId: string): Promise<CallStatsSnapshot> {
    const sessions = (this.context?.connMgr.openSessionsOf(peerId) ?? []).map(({ session }) =>
      mediaOf(session),
    );
    const call = this.call;
    const voice = call?.voice && call.address.peerId === peerId ? call.voice : null;
    return peerCallStats(sessions, voice);
  }

  // ---- received call messages ----

  private onOffer(origin: SessionAddress, mediaType: CallMediaType): void {
    const context = this.context;
    const { peerId } = origin;
    const withinBudget = this.offers.take(peerId, this.now());
    const accepted = context?.contacts.contactOf(peerId)?.status === 'accepted';
    if (!context || !accepted || !withinBudget) {
      log.warn(`refused call from ${peer8(peerId)}...`);
      incrementMetric('webrtc.rejected');
      context?.sendToSession(origin, { type: 'call-answer', accepted: false });
      return;
    }
    if (this.call) {
      // Busy: refused at once, nothing changes.
      context.sendToSession(origin, { type: 'call-answer', accepted: false });
      return;
    }
    const call = this.begin(origin, mediaType, 'incoming', null);
    this.setTimer(call, INCOMING_RING_MS, () => {
      if (!this.isCurrent(call) || call.view.state !== 'ringing') return;
      this.record(call, 'missed', null);
      this.send(call, { type: 'call-answer', accepted: false });
      this.cleanUp(call);
    });
  }

  private onAnswer(call: CurrentCall, accepted: boolean): void {
    // Only a ringing outgoing call, once its offer went out, takes an answer.
    if (call.view.state !== 'ringing' || call.view.direction !== 'outgoing') return;
    if (this.store.getSnapshot().opening === 'call') return;
    if (!accepted) {
      this.record(call, 'cancelled', null);
      this.cleanUp(call);
      return;
    }
    this.clearTimer(call);
    this.becomeActive(call);
    if (this.deps.isBot(call.address.peerId)) {
      void this.setUpBotVoice(call).catch((error: unknown) => {
        log.error('bot voice PC setup failed:', error);
      });
      return;
    }
    const media = this.mediaFor(call);
    if (media) this.renegotiate(media);
  }

  private onEnd(call: CurrentCall): void {
    const { state, direction } = call.view;
    if (state === 'active') this.record(call, 'completed', this.duration(call));
    else if (direction === 'incoming') this.record(call, 'missed', null);
    this.cleanUp(call);
  }

  // ---- the bot voice connection ----

  private async setUpBotVoice(call: CurrentCall): Promise<void> {
    const context = this.context;
    if (!context) return;
    await startBotVoice(this.createVoiceConnection, {
      peerId: call.address.peerId,
      iceServers: voiceIceServers(context.iceServers, this.fallbackStun),
      isCurrent: () => this.isCurrent(call),
      send: (message) => this.send(call, message),
      takeRemoteTrack: (track) => this.takeRemoteTrack(call, track),
      localStream: async () => {
        if (call.view.localStream) return call.view.localStream;
        const stream = await openCallDevices(this.devices, 'audio');
        if (!this.isCurrent(call)) {
          stopStream(stream);
          return null;
        }
        this.update(call, { localStream: stream });
        return stream;
      },
      own: (voice) => {
        call.voice = voice;
      },
    });
  }

  // ---- steps shared by the operations ----

  private begin(
    address: SessionAddress,
    mediaType: CallMediaType,
    direction: CallDirection,
    opening: CallOpening | null,
  ): CurrentCall {
    const call = newCall(this.nextToken++, address, mediaType, direction);
    this.call = call;
    this.store.publish({ activeCall: call.view, opening });
    this.ring(call, true);
    return call;
  }

  private addLocalStream(call: CurrentCall, stream: MediaStream): void {
    const media = this.mediaFor(call);
    if (!media) {
      stopStream(stream);
      throw new Error('the session closed');
    }
    this.update(call, { localStream: stream });
    for (const track of stream.getTracks()) {
      const sender = media.addTrack(track, stream);
      call.senders.push(sender);
      if (track.kind === 'video') call.videoSender ??= sender;
    }
  }

  private becomeActive(call: CurrentCall): void {
    this.ring(call, false);
    call.remote = new RemoteMedia(
      this.createStream,
      () => {
        if (this.isCurrent(call)) this.update(call, {});
      },
      () => this.mediaArrived(call),
    );
    this.update(call, { state: 'active', remoteStream: call.remote.stream });
    for (const track of call.earlyTracks.splice(0)) {
      if (track.readyState === 'live') this.takeRemoteTrack(call, track);
    }
    this.setTimer(call, CONNECT_TIMEOUT_MS, () => {
      if (!this.isCurrent(call) || call.view.startedAt !== null) return;
      log.warn(`no media from ${peer8(call.address.peerId)}... — call could not be connected`);
      this.record(call, 'dropped', null);
      this.send(call, { type: 'call-end' });
      this.cleanUp(call);
      this.setError(NOT_CONNECTED_TEXT);
    });
  }

  private takeRemoteTrack(call: CurrentCall, track: MediaStreamTrack): void {
    call.remote?.add(track);
  }

  private mediaArrived(call: CurrentCall): void {
    if (!this.isCurrent(call) || call.view.startedAt !== null) return;
    this.clearTimer(call);
    this.update(call, { startedAt: this.now() });
  }

  /** Stops every device of the call, ends its media on the session and forgets it. */
  private cleanUp(call: CurrentCall): void {
    if (!this.isCurrent(call)) return;
    this.clearTimer(call);
    if (call.view.state === 'ringing') this.ring(call, false);
    for (const track of call.view.localStream?.getTracks() ?? []) track.stop();
    call.screenTrack?.stop();
    call.screenTrack = null;
    call.cameraTrack = null;
    call.remote?.release();
    const session = this.context?.sessionAt(call.address);
    const media = mediaOf(session);
    // The peer learns of stopped sections with the next offer; make it now, so the
    // connection carries nothing of the call.
    if (media && media.stopSenders(call.senders) && session?.isOpen()) this.renegotiate(media);
    call.voice?.close();
    call.voice = null;
    this.call = null;
    this.store.publish({ activeCall: null, opening: null });
  }

  private record(call: CurrentCall, event: CallEventKind, durationMs: number | null): void {
    const identity = this.context?.identity;
    if (!identity) return;
    recordCallEvent(
      this.deps.messages,
      { peerId: identity.public_key, displayName: identity.display_name },
      call.address.peerId,
      { callType: call.view.mediaType, event, direction: call.view.direction, durationMs },
    );
  }

  private duration(call: CurrentCall): number | null {
    const { startedAt } = call.view;
    return startedAt === null ? null : Math.max(0, this.now() - startedAt);
  }

  private async stopSharing(call: CurrentCall): Promise<void> {
    const screen = call.screenTrack;
    if (!screen) return;
    screen.stop();
    call.screenTrack = null;
    const camera = call.cameraTrack?.readyState === 'live' ? call.cameraTrack : null;
    call.cameraTrack = null;
    if (call.videoSender) await this.replaceOn(this.mediaFor(call), call.videoSender, camera);
    if (!this.isCurrent(call)) return;
    this.send(call, { type: 'screen-share', sharing: false });
    this.update(call, { isScreenSharing: false });
    log.info('stopped screen sharing');
  }

  /** The camera track the video sender carries, if any. */
  private cameraOnSender(call: CurrentCall): MediaStreamTrack | null {
    const track = call.videoSender?.track ?? null;
    return track && track !== call.screenTrack ? track : null;
  }

  private async replaceOn(
    media: SessionMedia | null,
    sender: RTCRtpSender,
    track: MediaStreamTrack | null,
  ): Promise<void> {
    if (!media) return;
    try {
      await media.replaceTrack(sender, track);
    } catch (error) {
      log.warn('could not replace a call track:', error);
    }
  }

  private renegotiate(media: SessionMedia): void {
    media.renegotiate().catch((error: unknown) => log.error('call renegotiation failed:', error));
  }

  private mediaFor(call: CurrentCall): SessionMedia | null {
    return mediaOf(this.context?.sessionAt(call.address));
  }

  /** Sends on the call's own session (the device it rings), only while it is open. */
  private send(call: CurrentCall, message: CallPeerMessage | VoicePeerMessage): boolean {
    return this.context?.sendToSession(call.address, message) ?? false;
  }

  private isCurrent(call: CurrentCall): boolean {
    return this.call?.token === call.token;
  }

  private setTimer(call: CurrentCall, ms: number, run: () => void): void {
    this.clearTimer(call);
    call.timer = setTimeout(() => {
      call.timer = null;
      run();
    }, ms);
  }

  private clearTimer(call: CurrentCall): void {
    if (call.timer !== null) clearTimeout(call.timer);
    call.timer = null;
  }

  private ring(call: CurrentCall, ringing: boolean): void {
    this.store.ring({
      ringing,
      peerId: call.address.peerId,
      mediaType: call.view.mediaType,
      direction: call.view.direction,
    });
  }

  /** Replaces the call's view; `opening` too when given. */
  private update(
    call: CurrentCall,
    patch: Partial<ActiveCall>,
    opening?: CallOpening | null,
  ): void {
    if (!this.isCurrent(call)) return;
    call.view = { ...call.view, ...patch };
    this.store.publish({
      activeCall: call.view,
      ...(opening !== undefined ? { opening } : {}),
    });
  }

  private setOpening(opening: CallOpening | null): void {
    this.store.setOpening(opening);
  }

  private setError(callError: string | null): void {
    this.store.setError(callError);
  }
}

function stopStream(stream: MediaStream): void {
  for (const track of stream.getTracks()) track.stop();
}
