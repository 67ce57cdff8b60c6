// The long-lived network side of the web layer while an identity is unlocked: it owns the
// discovery client and the peer sessions, decides who opens a connection, runs what has to
// happen when a data channel opens or closes, sweeps for contacts to reach, and dispatches
// every received peer message.

import { invoke, type IdentityInfo } from '../lib/bridge';
import { createLogger } from '../lib/logger';
import { answerChallenge, DiscoveryClient, type DiscoveryHandlers } from './discoveryClient';
import type { ConnectResult, GeoLocation, NetworkTopology, SignalPayload } from './discoveryFrames';
import { createDispatcher, joinRoutes, ownDeviceRoutes, type Dispatch } from './dispatch';
import { KnownServersFeature } from './knownServersFeature';
import { learnServers, setPreferredServer } from './knownServers';
import type {
  ContactDirectory,
  DiscoveryClientLike,
  FeatureContext,
  NetworkFeature,
  PeerDirectory,
} from './networkFeature';
import { wire, type OutgoingPeerMessage } from './peerEnvelope';
import {
  PeerSession,
  type CloseReason,
  type PeerConnectionFactory,
  type PeerSessionHandlers,
  type PeerSessionLike,
  type SignalSender,
} from './peerSession';
import { isLocationShared, locate, readCachedLocation, setLocationShared } from './location';
import { RateLimiter } from './rateLimiter';
import { RepeatFilter } from './repeatFilter';
import { initiates, LEGACY_DEVICE_ID, type SessionAddress } from './sessionAddress';
import { SessionRegistry, type OpenSession } from './sessionRegistry';

const log = createLogger('webrtc');

/** Every contact without an open session is asked for this often. */
export const CONNECT_SWEEP_INTERVAL_MS = 10_000;
/** And once this soon after the discovery server connection opens. */
export const SWEEP_AFTER_CONNECT_MS = 500;
/**
 * Peers with an open session (contacts and this identity's own devices) are asked for this
 * often too: a device of theirs that came online later is found only by asking.
 */
export const DEVICE_SWEEP_INTERVAL_MS = 60_000;

/** What the views read; replaced whole on every change. */
export interface NetworkState {
  /** The socket to the discovery server is open. */
  readonly connected: boolean;
  /** The discovery client's reconnect attempt; 0 after a successful open. */
  readonly reconnectAttempt: number;
  /** A node switch is under way (until the next open). */
  readonly hopping: boolean;
  readonly identity: IdentityInfo | null;
  readonly connectedPeerIds: ReadonlySet<string>;
  readonly reconnectingPeerIds: ReadonlySet<string>;
  readonly topology: NetworkTopology | null;
  readonly connectedServerUrl: string;
  /** The application version each peer announced; gone when its channel closes. */
  readonly peerVersions: ReadonlyMap<string, string>;
  /** Other devices of this identity with an open session. */
  readonly ownDevicesOnline: number;
}

const INITIAL_STATE: NetworkState = {
  connected: false,
  reconnectAttempt: 0,
  hopping: false,
  identity: null,
  connectedPeerIds: new Set(),
  reconnectingPeerIds: new Set(),
  topology: null,
  connectedServerUrl: '',
  peerVersions: new Map(),
  ownDevicesOnline: 0,
};

export type DiscoveryClientFactory = (
  peerId: string,
  displayName: string,
  handlers: DiscoveryHandlers,
  geo: GeoLocation | null,
) => DiscoveryClientLike;

export type PeerSessionFactory = (
  peerId: string,
  sendSignal: SignalSender,
  handlers: PeerSessionHandlers,
  iceServers: readonly RTCIceServer[],
  /** This side yields when offers cross (its (peer ID, device ID) is the lower). */
  polite: boolean,
) => PeerSessionLike;

export interface NetworkServiceOptions {
  /** The contacts to sweep for and retry. */
  contacts: ContactDirectory;
  /** Further peers the sweep asks for (group members); none when absent. */
  alsoReach?: PeerDirectory;
  /**
   * The features, in the order of the channel-open sequence; their steps run in this order
   * and together they own every peer-message type.
   */
  features: readonly NetworkFeature[];
  createDiscoveryClient?: DiscoveryClientFactory;
  createSession?: PeerSessionFactory;
  /** Used by the default session factory. */
  createPeerConnection?: PeerConnectionFactory;
  rateLimiter?: RateLimiter;
  repeatFilter?: RepeatFilter;
  /** The last known location of this device, announced when registering. */
  cachedLocation?: () => GeoLocation | null;
  /** A fresh location of this device, or null; run once the client connects. */
  locate?: () => Promise<GeoLocation | null>;
  /** The first start-up step, not awaited: notification permission and sounds. */
  prepare?: () => void;
}

/** Read-only facts for end-to-end tests and diagnostics; nothing secret. */
export interface NetworkDebugSnapshot {
  localPeerId: string | null;
  connected: boolean;
  connectedServerUrl: string;
  openPeerIds: string[];
  reconnectingPeerIds: string[];
  /** The last "known-servers" list each peer sent. */
  knownServersReceived: Record<string, string[]>;
}

// The rate and repeat books outlive any one service: they belong to the page.
const sharedRateLimiter = new RateLimiter();
const sharedRepeatFilter = new RepeatFilter();

export class NetworkService {
  readonly contacts: ContactDirectory;
  readonly alsoReach: PeerDirectory;
  /** Sessions with other peers, one per device of each. */
  readonly registry: SessionRegistry;
  /**
   * Sessions with this identity's other devices (same peer ID, other device IDs). They are
   * no contact's: no feature step runs for them and only `ownDevices` routes take their
   * messages.
   */
  readonly ownDevices: SessionRegistry;
  readonly repeatFilter: RepeatFilter;

  private state: NetworkState = INITIAL_STATE;
  private changes = 0;
  private readonly listeners = new Set<() => void>();

  private discovery: DiscoveryClientLike | null = null;
  private iceServers: readonly RTCIceServer[] = [];

  private readonly features: readonly NetworkFeature[];
  private readonly featureContext: FeatureContext;
  private readonly dispatch: Dispatch<FeatureContext>;
  private readonly ownDeviceDispatch: Dispatch<FeatureContext>;
  private readonly createDiscoveryClient: DiscoveryClientFactory;
  private readonly createSession: PeerSessionFactory;
  private readonly cachedLocation: () => GeoLocation | null;
  private readonly locate: () => Promise<GeoLocation | null>;
  private readonly prepare: () => void;

  private started = false;
  private stopped = false;
  private sweepTimer: ReturnType<typeof setInterval> | null = null;
  private sweepSoonTimer: ReturnType<typeof setTimeout> | null = null;
  private lastDeviceSweepAt = 0;
  /** Sessions whose end the features heard of already. */
  private readonly endedSessions = new WeakSet<PeerSessionLike>();

  constructor(options: NetworkServiceOptions) {
    this.contacts = options.contacts;
    this.alsoReach = options.alsoReach ?? { peerIds: () => [] };
    this.features = options.features;
    this.repeatFilter = options.repeatFilter ?? sharedRepeatFilter;
    this.cachedLocation = options.cachedLocation ?? (() => readCachedLocation());
    this.locate = options.locate ?? (() => locate());
    this.prepare = options.prepare ?? (() => {});
    this.createDiscoveryClient =
      options.createDiscoveryClient ??
      ((peerId, displayName, handlers, geo) =>
        new DiscoveryClient(peerId, displayName, handlers, geo));
    const createPeerConnection = options.createPeerConnection;
    this.createSession =
      options.createSession ??
      ((peerId, sendSignal, handlers, iceServers, polite) =>
        new PeerSession(peerId, sendSignal, handlers, {
          iceServers,
          createPeerConnection,
          polite,
        }));
    const createSession = (
      address: SessionAddress,
      sendSignal: SignalSender,
      handlers: PeerSessionHandlers,
    ) =>
      this.createSession(
        address.peerId,
        sendSignal,
        handlers,
        this.iceServers,
        this.isPolite(address),
      );
    this.registry = new SessionRegistry({
      createSession,
      onSessionDropped: (address, session) => this.sessionEnded(address, session),
      onConnectionsChanged: () =>
        this.update({
          connectedPeerIds: this.registry.getConnectedPeerIds(),
          reconnectingPeerIds: this.registry.getReconnectingPeerIds(),
        }),
    });
    this.ownDevices = new SessionRegistry({
      createSession,
      onConnectionsChanged: () =>
        this.update({ ownDevicesOnline: this.ownDevices.openSessions().length }),
    });
    const routes = joinRoutes(this.features);
    const rateLimiter = options.rateLimiter ?? sharedRateLimiter;
    this.dispatch = createDispatcher<FeatureContext>({ routes, rateLimiter });
    this.ownDeviceDispatch = createDispatcher<FeatureContext>({
      routes: ownDeviceRoutes(routes),
      rateLimiter,
    });
    this.featureContext = this.makeContext();
  }

  // ---- the store the views read ----

  /** The change counter. */
  get version(): number {
    return this.changes;
  }

  getState(): NetworkState {
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // ---- start and stop ----

  /**
   * Reads the identity, starts the features in list order, and connects to the discovery
   * server. Ends early, having connected nothing, when no identity is unlocked or when `stop`
   * ran meanwhile.
   */
  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    this.prepare();
    this.lastDeviceSweepAt = Date.now();
    this.sweepTimer = setInterval(() => this.sweep(), CONNECT_SWEEP_INTERVAL_MS);

    let identity: IdentityInfo;
    try {
      identity = await invoke('get_identity_info');
    } catch {
      return;
    }
    if (this.stopped) return;
    this.update({ identity });

    for (const feature of this.features) {
      await feature.start?.(this.featureContext);
      if (this.stopped) return;
    }

    this.discovery = this.createDiscoveryClient(
      identity.public_key,
      identity.display_name,
      this.discoveryHandlers(),
      this.cachedLocation(),
    );
    this.discovery.connect();
    this.locateAndAnnounce();
  }

  /** Disconnects from the discovery server, closes every session and stops every timer. */
  stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    this.discovery?.disconnect();
    this.registry.closeAll();
    this.ownDevices.closeAll();
    for (const feature of this.features) feature.stop?.();
    if (this.sweepTimer !== null) clearInterval(this.sweepTimer);
    if (this.sweepSoonTimer !== null) clearTimeout(this.sweepSoonTimer);
    this.sweepTimer = null;
    this.sweepSoonTimer = null;
  }

  // ---- operations offered to the views ----

  /** Shows a display name the core has stored; the discovery server learns it at next start. */
  renameIdentity(displayName: string): void {
    const identity = this.state.identity;
    if (identity) this.update({ identity: { ...identity, display_name: displayName } });
  }

  /**
   * Moves to another discovery server: closes every session first (the peers are found again
   * through the new server), then remembers the server as the preferred one.
   */
  switchNode(url: string): void {
    this.update({ hopping: true });
    this.registry.closeAll();
    this.ownDevices.closeAll();
    this.registry.notifyConnectionsChanged();
    this.discovery?.connectToServer(url);
    setPreferredServer(url);
  }

  /** A fresh location of this device, announced to the discovery server. */
  updateLocation(geo: GeoLocation | null): void {
    this.discovery?.updateGeo(geo);
  }

  /**
   * Records whether the approximate location may be shared. On: locates and announces it.
   * Off: forgets the cached position and registers again without one.
   */
  setLocationSharing(on: boolean): void {
    setLocationShared(on);
    if (on) this.locateAndAnnounce();
    else this.discovery?.forgetGeo();
  }

  private locateAndAnnounce(): void {
    void this.locate().then((geo) => {
      if (geo !== null && !this.stopped && isLocationShared()) this.updateLocation(geo);
    });
  }

  /**
   * Wires the message and sends it on every open session of the peer (each of its devices);
   * answers whether a channel took it. This identity's own devices are never reached here.
   */
  sendToPeer(peerId: string, message: OutgoingPeerMessage): boolean {
    return this.registry.sendTo(peerId, wire(message));
  }

  /** Wires the message and sends it on one device's session, own devices included. */
  sendToSession(address: SessionAddress, message: OutgoingPeerMessage): boolean {
    return this.registryFor(address.peerId).sendToSession(address, wire(message));
  }

  /** The open sessions with this identity's other devices. */
  ownDeviceSessions(): OpenSession[] {
    return this.ownDevices.openSessions();
  }

  debugSnapshot(): NetworkDebugSnapshot {
    return {
      localPeerId: this.state.identity?.public_key ?? null,
      connected: this.state.connected,
      connectedServerUrl: this.state.connectedServerUrl,
      openPeerIds: [...this.registry.getConnectedPeerIds()].sort(),
      reconnectingPeerIds: [...this.registry.getReconnectingPeerIds()].sort(),
      knownServersReceived: this.knownServers()?.receivedLists() ?? {},
    };
  }

  // ---- discovery events ----

  private discoveryHandlers(): DiscoveryHandlers {
    return {
      onConnected: (serverUrl) => {
        this.update({
          connected: true,
          connectedServerUrl: serverUrl,
          reconnectAttempt: 0,
          hopping: false,
        });
        if (this.sweepSoonTimer !== null) clearTimeout(this.sweepSoonTimer);
        this.sweepSoonTimer = setTimeout(() => {
          this.sweepSoonTimer = null;
          this.sweep();
        }, SWEEP_AFTER_CONNECT_MS);
      },
      onReconnecting: (attempt) => this.update({ reconnectAttempt: attempt }),
      onDisconnected: () => this.update({ connected: false }),
      onChallenge: (nonce) => {
        // The client only reads public members of itself here.
        if (this.discovery) void answerChallenge(this.discovery as DiscoveryClient, nonce);
      },
      onNetworkMap: (topology) => {
        this.update({ topology });
        learnServers(topology.servers.map((server) => server.url));
      },
      onIceServers: (servers) => {
        this.iceServers = servers;
        log.info(`ICE servers updated: ${servers.length} server(s)`);
      },
      onSignal: (fromPeerId, payload, fromDeviceId = LEGACY_DEVICE_ID) =>
        this.handleSignal({ peerId: fromPeerId, deviceId: fromDeviceId }, payload),
      onConnectResult: (result) => this.handleConnectResult(result),
      onContactRequest: (fromPeerId, displayName) => {
        // Another device of this identity is no contact of it.
        if (fromPeerId === this.state.identity?.public_key) return;
        for (const feature of this.features) {
          void Promise.resolve(
            feature.onServerContactRequest?.(fromPeerId, displayName, this.featureContext),
          ).catch((error: unknown) => log.error('contact request handling failed:', error));
        }
      },
    };
  }

  /**
   * Who opens: of two devices that learn of each other, the one with the greater (peer ID,
   * device ID) makes the offer; the other waits for it. One attempt at a time per device: a
   * session that is alive but not open is still being made (the server tells both sides of
   * every request, so results come in bursts), and its ICE deadline ends it if it never opens.
   */
  private handleConnectResult({
    targetPeerId,
    connected,
    deviceId = LEGACY_DEVICE_ID,
  }: ConnectResult): void {
    if (!connected) return;
    const local = this.localAddress();
    const address = { peerId: targetPeerId, deviceId };
    if (!local || this.isThisDevice(address)) return;
    const own = targetPeerId === local.peerId;
    const existing = this.registryFor(targetPeerId).session(address);
    if (existing?.isOpen()) return;
    const target8 = own ? `own device ${deviceId.slice(0, 8)}` : `${targetPeerId.slice(0, 8)}...`;
    const kind = own ? '' : 'contact ';
    if (!initiates(local, address)) {
      log.debug(`${kind}${target8} online, waiting for them to initiate`);
      return;
    }
    if (existing?.isAlive()) {
      log.debug(`connection to ${target8} already under way`);
      return;
    }
    log.info(`${kind}${target8} is online, initiating connection`);
    const session = this.sessionFor(address);
    session.createOffer().catch((error: unknown) => log.error('createOffer failed:', error));
  }

  /**
   * A signal from any device, contact or not, goes to that device's session. Only an offer
   * starts a session: an answer or a candidate without one belongs to an attempt this side
   * gave up, and so does anything from a connection of the peer given up before.
   */
  private handleSignal(from: SessionAddress, payload: SignalPayload): void {
    const peer8 = from.peerId.slice(0, 8);
    if (this.isThisDevice(from)) {
      log.debug(`dropped ${payload.type} from this device's own ID`);
      return;
    }
    const registry = this.registryFor(from.peerId);
    if (payload.type !== 'ice-candidate' && registry.isRetired(payload.sdp)) {
      log.debug(`dropped ${payload.type} from ${peer8}... for a connection given up`);
      return;
    }
    const held = registry.session(from);
    if (payload.type !== 'offer' && !held) {
      log.debug(`dropped ${payload.type} from ${peer8}... with no connection under way`);
      return;
    }
    if (payload.type !== 'ice-candidate' && held?.isFromNewConnection(payload.sdp)) {
      // The peer started over while this side still holds the old connection; keeping it
      // would apply the new description to a connection that can never open again. A new
      // connection's answer answers an offer of a connection of ours it never saw: it starts
      // nothing, and the next request makes a fresh attempt on both sides.
      held.close();
      this.onChannelClose(from, held);
      if (payload.type === 'answer') return;
    }
    this.sessionFor(from)
      .handleSignal(payload)
      .catch((error: unknown) => log.error('handleSignal failed:', error));
  }

  // ---- sessions ----

  private sessionFor(address: SessionAddress): PeerSessionLike {
    const { peerId, deviceId } = address;
    const own = peerId === this.state.identity?.public_key;
    const dispatch = own ? this.ownDeviceDispatch : this.dispatch;
    // The handlers need the session they belong to, which exists only once made.
    let session: PeerSessionLike | null = null;
    const handlers: PeerSessionHandlers = {
      onOpen: () => (session ? this.onChannelOpen(address, session) : undefined),
      onClose: (reason) => {
        if (session) this.onChannelClose(address, session, reason);
      },
      onMessage: (data) => {
        dispatch(this.featureContext, peerId, data, deviceId).catch((error: unknown) =>
          log.error('unhandled error in message handler:', error),
        );
      },
      onTrack: (event) => {
        if (own) return;
        for (const feature of this.features) feature.onTrack?.(peerId, event, address);
      },
    };
    // Addressed to the device when the server names devices, else to the peer as before.
    const sendSignal: SignalSender = (payload) =>
      deviceId === LEGACY_DEVICE_ID
        ? this.discovery?.sendSignal(peerId, payload)
        : this.discovery?.sendSignal(peerId, payload, deviceId);
    session = this.registryFor(peerId).getOrCreate(address, sendSignal, handlers);
    return session;
  }

  /**
   * Runs on each side when a data channel opens. For every feature in list order: its step
   * for the new session, then, when no other device of the peer was open, its per-peer
   * step. A failing step ends the sequence ("onOpen error:"). Own devices run no step.
   */
  private async onChannelOpen(address: SessionAddress, session: PeerSessionLike): Promise<void> {
    const { peerId } = address;
    const registry = this.registryFor(peerId);
    if (registry === this.ownDevices) {
      log.info(`data channel open with own device ${address.deviceId.slice(0, 8)}`);
      registry.notifyConnectionsChanged();
      if (this.stopped || registry.session(address) !== session) return;
      for (const feature of this.features) {
        await feature.onOwnDeviceOpen?.(address, this.featureContext);
      }
      return;
    }
    log.info(`data channel open with ${peerId.slice(0, 8)}...`);
    registry.retryScheduler.reset(peerId);
    registry.notifyConnectionsChanged();
    if (this.stopped || registry.session(address) !== session) return;
    const first = registry.openSessionsOf(peerId).every((open) => open.session === session);
    for (const feature of this.features) {
      await feature.onSessionOpen?.(address, this.featureContext);
      if (first) await feature.onChannelOpen?.(peerId, this.featureContext);
    }
  }

  private onChannelClose(
    address: SessionAddress,
    session: PeerSessionLike,
    reason?: CloseReason,
  ): void {
    const { peerId } = address;
    const registry = this.registryFor(peerId);
    const own = registry === this.ownDevices;
    const label = own ? `own device ${address.deviceId.slice(0, 8)}` : `${peerId.slice(0, 8)}...`;
    log.info(`data channel closed with ${label}${reason ? ` (${reason})` : ''}`);
    // A newer session for the device is left alone.
    if (registry.session(address) === session) registry.delete(address);
    // Without its channel the connection carries nothing more; release it, and take nothing
    // more from the peer's side of it.
    registry.retire(session);
    session.close();
    registry.notifyConnectionsChanged();
    if (own) {
      for (const feature of this.features) feature.onOwnDeviceClose?.(address, this.featureContext);
      return;
    }
    for (const feature of this.features) feature.onSessionClose?.(address, this.featureContext);
    this.sessionEnded(address, session);
    // Per-peer clean-up waits for the peer's last open session.
    if (registry.isOpen(peerId)) return;
    if (this.state.peerVersions.has(peerId)) {
      const peerVersions = new Map(this.state.peerVersions);
      peerVersions.delete(peerId);
      this.update({ peerVersions });
    }
    for (const feature of this.features) feature.onChannelClose?.(peerId, this.featureContext);
    if (this.contacts.contactOf(peerId)?.status === 'accepted' && this.discovery) {
      registry.retryScheduler.scheduleRetry(peerId, () => this.retryStep(peerId));
    }
    registry.notifyConnectionsChanged();
  }

  /**
   * Every end of a session with another peer reaches the features once, including the ends
   * that raise no close event (node switch, teardown, a dead session replaced).
   */
  private sessionEnded(address: SessionAddress, session: PeerSessionLike): void {
    if (this.endedSessions.has(session)) return;
    this.endedSessions.add(session);
    for (const feature of this.features) {
      try {
        feature.onSessionEnd?.(address, this.featureContext);
      } catch (error) {
        log.error('session end step failed:', error);
      }
    }
  }

  /**
   * While an accepted contact's channel stays closed, ask the server for it again at the
   * scheduler's growing intervals: the server tells both sides, and the greater peer ID opens.
   */
  private retryStep(peerId: string): void {
    if (this.stopped) return;
    if (this.contacts.contactOf(peerId)?.status !== 'accepted') {
      this.registry.retryScheduler.cancel(peerId);
      this.registry.notifyConnectionsChanged();
      return;
    }
    log.debug(`contact ${peerId.slice(0, 8)}... not in topology, waiting for discovery`);
    if (this.registry.isOpen(peerId)) return;
    this.discovery?.connectToPeer(peerId);
    this.registry.retryScheduler.scheduleRetry(peerId, () => this.retryStep(peerId));
  }

  /**
   * Asks the server for every accepted or outgoing-pending contact, every further peer of
   * `alsoReach`, and this identity's own peer ID (its other devices), each once per sweep:
   * those without an open session every time, the others once a device sweep is due.
   */
  private sweep(): void {
    const discovery = this.discovery;
    if (!discovery) return;
    const now = Date.now();
    const devicesToo = now - this.lastDeviceSweepAt >= DEVICE_SWEEP_INTERVAL_MS;
    if (devicesToo) this.lastDeviceSweepAt = now;
    const asked = new Set<string>();
    const ask = (peerId: string, registry = this.registry) => {
      if (asked.has(peerId)) return;
      asked.add(peerId);
      if (registry.isOpen(peerId) && !devicesToo) return;
      if (registry.isReconnecting(peerId)) return;
      discovery.connectToPeer(peerId);
    };
    for (const contact of this.contacts.all()) {
      const wanted =
        contact.status === 'accepted' ||
        (contact.status === 'pending' && contact.direction === 'outgoing');
      if (wanted) ask(contact.peerId);
    }
    const local = this.state.identity?.public_key;
    for (const peerId of this.alsoReach.peerIds()) {
      if (peerId !== local) ask(peerId);
    }
    if (local !== undefined) ask(local, this.ownDevices);
  }

  // ---- helpers ----

  /** This device as the server knows it; null until the identity is read. */
  private localAddress(): SessionAddress | null {
    const peerId = this.state.identity?.public_key;
    if (peerId === undefined) return null;
    return { peerId, deviceId: this.discovery?.deviceId ?? LEGACY_DEVICE_ID };
  }

  /**
   * Whether an address names this very device: the server never should, and with no device
   * named, an own peer ID cannot be told from this device.
   */
  private isThisDevice({ peerId, deviceId }: SessionAddress): boolean {
    const local = this.localAddress();
    if (local === null || peerId !== local.peerId) return false;
    return deviceId === local.deviceId || deviceId === LEGACY_DEVICE_ID;
  }

  /** The registry that holds sessions with the peer: own devices have their own. */
  private registryFor(peerId: string): SessionRegistry {
    return peerId === this.state.identity?.public_key ? this.ownDevices : this.registry;
  }

  /** Of two devices, the lower (peer ID, device ID) yields when offers cross; it never offers first. */
  private isPolite(remote: SessionAddress): boolean {
    const local = this.localAddress();
    return local === null || !initiates(local, remote);
  }

  /** The one context handed to the features; its getters read the current values. */
  private makeContext(): FeatureContext {
    const identity = () => this.state.identity;
    const discovery = () => this.discovery;
    const localDevice = () => this.localAddress();
    const iceServers = () => this.iceServers;
    return {
      connMgr: this.registry,
      get identity() {
        return identity();
      },
      get localPeerId() {
        return identity()?.public_key ?? null;
      },
      get localDeviceId() {
        const deviceId = localDevice()?.deviceId;
        return deviceId === undefined || deviceId === LEGACY_DEVICE_ID ? null : deviceId;
      },
      get discoveryClient() {
        return discovery();
      },
      contacts: this.contacts,
      repeatFilter: this.repeatFilter,
      wire,
      sendToPeer: (peerId, message) => this.sendToPeer(peerId, message),
      sendToSession: (address, message) => this.sendToSession(address, message),
      sessionAt: (address) => this.registryFor(address.peerId).session(address),
      onPeerVersion: (peerId, appVersion) =>
        this.update({ peerVersions: new Map(this.state.peerVersions).set(peerId, appVersion) }),
      get iceServers() {
        return iceServers();
      },
    };
  }

  private knownServers(): KnownServersFeature | undefined {
    return this.features.find((feature) => feature instanceof KnownServersFeature);
  }

  private update(patch: Partial<NetworkState>): void {
    this.state = { ...this.state, ...patch };
    this.changes += 1;
    for (const listener of [...this.listeners]) listener();
  }
}
