// The contract between the NetworkService and the features built on peer sessions (keys,
// contacts, messaging, groups, sync, files, calls): one object per feature, run by the
// service in the order of the list it is given. The service names no feature; what it needs
// of contacts and groups it asks through `ContactDirectory` and `PeerDirectory`.

import type { IdentityInfo } from '../lib/bridge';
import type { DiscoveryClient } from './discoveryClient';
import type { OutgoingPeerMessage } from './peerEnvelope';
import type { PeerSessionLike } from './peerSession';
import {
  route,
  type PeerMessageRoute,
  type PeerMessageRoutes,
  type Step,
} from './peerMessageRoute';
import type { RepeatFilter } from './repeatFilter';
import type { SessionAddress } from './sessionAddress';
import type { SessionRegistry } from './sessionRegistry';

/** The part of the discovery client the service and the features use. */
export type DiscoveryClientLike = Pick<
  DiscoveryClient,
  | 'connect'
  | 'disconnect'
  | 'connectToServer'
  | 'updateGeo'
  | 'forgetGeo'
  | 'sendChallengeResponse'
  | 'connectToPeer'
  | 'sendSignal'
  | 'sendContactRequest'
  | 'isOpen'
  | 'connectionSerial'
  | 'deviceId'
>;

/** A contact as far as the network side cares: whether to keep reaching the peer. */
export interface DirectoryEntry {
  readonly peerId: string;
  readonly status: 'pending' | 'accepted';
  readonly direction: 'outgoing' | 'incoming';
}

/** The contacts the service sweeps for and retries; the contacts feature supplies it. */
export interface ContactDirectory {
  all(): readonly DirectoryEntry[];
  contactOf(peerId: string): DirectoryEntry | undefined;
}

/**
 * More peers the connect sweep asks for besides the contacts (the members of held groups, so
 * that members who are not each other's contacts still meet).
 */
export interface PeerDirectory {
  peerIds(): Iterable<string>;
}

/**
 * Handed to every feature step and peer-message handler. Its members read the service's
 * current values each time, so a feature may keep it for later.
 */
export interface FeatureContext {
  /**
   * The sessions with other peers, one per device of a peer; sessions with this identity's
   * own other devices are not among them.
   */
  readonly connMgr: SessionRegistry;
  /** Null until the identity is read. */
  readonly identity: IdentityInfo | null;
  readonly localPeerId: string | null;
  /** This installation's device ID as the discovery server knows it; null before it connects. */
  readonly localDeviceId: string | null;
  readonly discoveryClient: DiscoveryClientLike | null;
  readonly contacts: ContactDirectory;
  readonly repeatFilter: RepeatFilter;
  wire(message: OutgoingPeerMessage): string;
  /**
   * Wires `message` and sends it when the peer's session is open; answers whether its channel
   * took it. Only a true answer means the message left this side.
   */
  sendToPeer(peerId: string, message: OutgoingPeerMessage): boolean;
  /**
   * Wires `message` and sends it on one device's session only, when open: how an answer goes
   * back to the device that asked (a handler's `origin`).
   */
  sendToSession(session: SessionAddress, message: OutgoingPeerMessage): boolean;
  /** The live session of one device, own devices included. */
  sessionAt(session: SessionAddress): PeerSessionLike | undefined;
  /** Records the application version a peer announced; forgotten when its channel closes. */
  onPeerVersion(peerId: string, appVersion: string): void;
  /** The ICE servers the discovery server handed out last; empty before any came. */
  readonly iceServers: readonly RTCIceServer[];
}

/**
 * One feature as the network side runs it. Every step is optional; the service runs each
 * kind of step over the feature list in list order, awaiting each.
 */
export interface NetworkFeature {
  readonly name: string;
  /** The peer messages the feature owns, with their checks and handlers. */
  readonly handlers: PeerMessageRoutes<FeatureContext>;
  /**
   * Loads what the feature needs and starts its timers, once the identity is read and before
   * the discovery server is contacted.
   */
  start?(context: FeatureContext): Step;
  /**
   * The feature's part of the channel-open sequence, once per peer: when its first session
   * opens (no other device of the peer is open). A failure ends the sequence.
   */
  onChannelOpen?(peerId: string, context: FeatureContext): Step;
  /**
   * The feature's part of the open sequence of every session, each device of a peer: for
   * what each device needs for itself (keys, catch-up). Runs just before `onChannelOpen`
   * of the same feature when that runs too.
   */
  onSessionOpen?(session: SessionAddress, context: FeatureContext): Step;
  /** Per-peer clean-up, once the peer's last open session has closed. */
  onChannelClose?(peerId: string, context: FeatureContext): void;
  /** Any one session of the peer closed (before `onChannelClose` when it was the last). */
  onSessionClose?(session: SessionAddress, context: FeatureContext): void;
  /**
   * A session with another device of this identity opened. Own devices run no other step:
   * they are not contacts, and only `ownDevices` routes take their messages.
   */
  onOwnDeviceOpen?(session: SessionAddress, context: FeatureContext): Step;
  /** A session with another device of this identity closed. */
  onOwnDeviceClose?(session: SessionAddress, context: FeatureContext): void;
  /** A remote media track arrived on the connection of one device of the peer. */
  onTrack?(peerId: string, event: RTCTrackEvent, session: SessionAddress): void;
  /**
   * A session with another peer's device ended, whatever ended it: its channel closed, a
   * node switch or teardown closed every session, or a dead one was replaced. Runs once per
   * session, after it was closed; `onSessionClose` runs only for the first of these.
   */
  onSessionEnd?(session: SessionAddress, context: FeatureContext): void;
  /** A contact request relayed by the discovery server. */
  onServerContactRequest?(fromPeerId: string, displayName: string, context: FeatureContext): Step;
  /** Stops the feature's timers and subscriptions; the service is going away. */
  stop?(): void;
}

/** A route of a feature's table, typed by its check. */
export function peerRoute<M>(
  definition: PeerMessageRoute<FeatureContext, M>,
): PeerMessageRoute<FeatureContext, unknown> {
  return route(definition);
}
