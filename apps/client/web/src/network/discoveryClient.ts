// The connection to one discovery server at a time: registration, liveness, the server's
// challenge, relayed signalling and contact requests, the network map and ICE servers, and the
// reconnect path that moves through the known-server list.

import { DEFAULT_DISCOVERY_URL } from '../config';
import { exponentialDelay } from '../lib/backoff';
import { invoke } from '../lib/bridge';
import { createLogger } from '../lib/logger';
import { getDeviceId, renewDeviceId } from './deviceId';
import {
  DISCOVERY_PROTOCOL_VERSION,
  decodeServerFrame,
  encodeClientFrame,
  type ClientFrame,
  type ConnectResult,
  type GeoLocation,
  type IceServerList,
  type NetworkTopology,
  type ServerFrame,
  type SignalPayload,
} from './discoveryFrames';
import { getPreferredServer, readKnownServers } from './knownServers';
import { LEGACY_DEVICE_ID } from './sessionAddress';

const log = createLogger('discovery');
const authLog = createLogger('auth');

/** The server pings every 30 s; ten seconds of grace on top before the socket counts as dead. */
export const HEARTBEAT_TIMEOUT_MS = 40_000;
/** Wait before the first reconnect; it doubles with every attempt up to the maximum. */
export const RECONNECT_BASE_DELAY_MS = 1_000;
export const RECONNECT_MAX_DELAY_MS = 30_000;
/** Every reconnect wait gets a random 0 to RECONNECT_JITTER_MS - 1 whole milliseconds on top. */
export const RECONNECT_JITTER_MS = 500;

/**
 * The close reason of a connection the server ended because another connection registered
 * with the same peer ID and device ID: a copy of this installation.
 */
export const REPLACED_CLOSE_REASON = 'replaced by a newer connection';

/** WebSocket's readyState for an open socket. */
const SOCKET_OPEN = 1;

/**
 * The wait before reconnect attempt n (from 1): 1, 2, 4, 8, 16 s, then 30 s for every later
 * attempt, each with up to 499 ms of jitter so that clients dropped together do not return
 * together. `random` answers in [0, 1).
 */
export function reconnectDelay(attempt: number, random: () => number = Math.random): number {
  const base = exponentialDelay(attempt - 1, RECONNECT_BASE_DELAY_MS, RECONNECT_MAX_DELAY_MS);
  return base + Math.floor(random() * RECONNECT_JITTER_MS);
}

/** The part of a WebSocket the client uses; tests hand in a fake. */
export interface DiscoverySocket {
  readonly readyState: number;
  onopen: ((event: Event) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  send(data: string): void;
  close(): void;
}

/** Events of the client; every handler is optional. */
export interface DiscoveryHandlers {
  /** The socket opened and "register" was sent. */
  onConnected?(serverUrl: string): void;
  /** The socket closed, whatever the cause. */
  onDisconnected?(): void;
  /** A reconnect was scheduled; attempts count from 1 since the last successful open. */
  onReconnecting?(attempt: number): void;
  onChallenge?(nonce: string): void;
  /** `fromDeviceId` is LEGACY_DEVICE_ID (or absent) when the server names no devices. */
  onSignal?(fromPeerId: string, payload: SignalPayload, fromDeviceId?: string): void;
  onContactRequest?(fromPeerId: string, displayName: string): void;
  onNetworkMap?(topology: NetworkTopology): void;
  onIceServers?(servers: IceServerList): void;
  onConnectResult?(result: ConnectResult): void;
}

export interface DiscoveryClientOptions {
  /** Opens a socket; a throw counts as a failed attempt to connect. */
  createSocket?: (url: string) => DiscoverySocket;
  /** The server put in front of the known-server list. */
  defaultServerUrl?: string;
  /** Source of the reconnect jitter, in [0, 1). */
  random?: () => number;
  /** This installation's device ID, and how to draw a new one; local storage by default. */
  deviceIds?: DeviceIdSource;
}

export interface DeviceIdSource {
  current(): string;
  renew(): string;
}

const STORED_DEVICE_ID: DeviceIdSource = { current: getDeviceId, renew: renewDeviceId };

/**
 * idle: constructed, nothing opened. connecting: a socket is opening. registered: the socket is
 * open and "register" went out. waiting: a reconnect is scheduled. stopped: `disconnect` ran.
 */
export type DiscoveryState = 'idle' | 'connecting' | 'registered' | 'waiting' | 'stopped';

type Timer = ReturnType<typeof setTimeout>;

/**
 * One WebSocket connection to one discovery server at a time. Frames from the server are
 * checked before any handler sees them; frames to it go out only while the socket is open and
 * are otherwise dropped (there is no queue).
 */
export class DiscoveryClient {
  readonly peerId: string;
  readonly displayName: string;

  private ws: DiscoverySocket | null = null;
  private readonly handlers: DiscoveryHandlers;
  private heartbeatTimeout: Timer | null = null;
  private reconnectTimeout: Timer | null = null;
  private shouldReconnect = true;
  private reconnectAttemptCount = 0;
  private serverIndex = 0;
  private serverUrl = '';
  private targetUrl: string | null = null;
  private geo: GeoLocation | null;
  private currentState: DiscoveryState = 'idle';
  // Counts the sockets opened, so that work started for one socket can tell it is gone.
  private socketSerial = 0;

  private readonly createSocket: (url: string) => DiscoverySocket;
  private readonly defaultServerUrl: string;
  private readonly random: () => number;
  private readonly deviceIds: DeviceIdSource;

  constructor(
    peerId: string,
    displayName: string,
    handlers: DiscoveryHandlers,
    geo: GeoLocation | null = null,
    options: DiscoveryClientOptions = {},
  ) {
    this.peerId = peerId;
    this.displayName = displayName;
    this.handlers = handlers;
    this.geo = geo;
    this.createSocket = options.createSocket ?? ((url) => new WebSocket(url));
    this.defaultServerUrl = options.defaultServerUrl ?? DEFAULT_DISCOVERY_URL;
    this.random = options.random ?? Math.random;
    this.deviceIds = options.deviceIds ?? STORED_DEVICE_ID;
  }

  /** The device ID this client registers with. */
  get deviceId(): string {
    return this.deviceIds.current();
  }

  get state(): DiscoveryState {
    return this.currentState;
  }

  /** The URL of the latest connect ("" before the first). */
  get currentServerUrl(): string {
    return this.serverUrl;
  }

  /** Connections closed since the last successful open. */
  get reconnectAttempt(): number {
    return this.reconnectAttemptCount;
  }

  get isOpen(): boolean {
    return this.ws !== null && this.ws.readyState === SOCKET_OPEN;
  }

  /** Changes whenever a new socket is opened. */
  get connectionSerial(): number {
    return this.socketSerial;
  }

  /** Opens a socket to the chosen server: a pending switch target, else the list's choice. */
  connect(): void {
    this.shouldReconnect = true;
    // At most one socket per client: a socket still around is let go without events.
    this.dropSocket();
    this.clearTimers();
    const servers = readKnownServers(this.defaultServerUrl);
    if (this.targetUrl === null && servers.length === 0) {
      log.warn('no server URLs available, skipping connection');
      this.currentState = 'idle';
      return;
    }
    const url = this.targetUrl ?? this.chooseServer(servers);
    this.targetUrl = null;
    this.serverUrl = url;
    log.info(`connecting to ${url}`);
    this.openSocket(url);
  }

  /** Stops reconnecting, closes the socket and clears both timers. */
  disconnect(): void {
    this.shouldReconnect = false;
    this.targetUrl = null;
    if (this.ws) {
      this.dropSocket();
      this.handleClose();
    } else {
      this.clearTimers();
      this.currentState = 'stopped';
    }
  }

  /**
   * Switches to the given server at once. The old socket's handlers are detached before it is
   * closed, so it raises neither `onDisconnected` nor a reconnect, and none of its late events
   * can touch the new socket.
   */
  connectToServer(url: string): void {
    this.targetUrl = url;
    this.dropSocket();
    this.clearTimers();
    this.connect();
  }

  /** Keeps the location for later registrations and announces it now when the socket is open. */
  updateGeo(geo: GeoLocation | null): void {
    this.geo = geo;
    if (geo !== null && this.isOpen) this.send({ type: 'geo-update', geo });
  }

  /**
   * Drops the location. A socket that may have announced one is replaced at once by a fresh
   * registration without it, so the server forgets the position.
   */
  forgetGeo(): void {
    const announced = this.geo !== null && this.ws !== null;
    this.geo = null;
    if (announced) this.connectToServer(this.serverUrl);
  }

  sendChallengeResponse(signature: string): void {
    this.send({ type: 'challenge-response', signature: signature.toLowerCase() });
  }

  connectToPeer(targetPeerId: string): void {
    this.send({ type: 'connect-to-peer', targetPeerId });
  }

  /** To one device of the peer when `targetDeviceId` names one; else to all of them. */
  sendSignal(
    targetPeerId: string,
    payload: SignalPayload,
    targetDeviceId: string = LEGACY_DEVICE_ID,
  ): void {
    if (targetDeviceId === LEGACY_DEVICE_ID) {
      this.send({ type: 'signal', targetPeerId, payload });
    } else {
      this.send({ type: 'signal', targetPeerId, targetDeviceId, payload });
    }
  }

  sendContactRequest(targetPeerId: string, displayName: string): void {
    this.send({ type: 'contact-request', targetPeerId, displayName });
  }

  /**
   * The server for a connect without a switch target: at index 0 the preferred server when the
   * list holds it, else the list's first entry; otherwise the entry at the index, wrapping.
   */
  private chooseServer(servers: readonly string[]): string {
    if (this.serverIndex === 0) {
      const preferred = getPreferredServer();
      if (preferred !== null && servers.includes(preferred)) return preferred;
      return servers[0] ?? '';
    }
    return servers[this.serverIndex % servers.length] ?? '';
  }

  private openSocket(url: string): void {
    this.socketSerial += 1;
    this.currentState = 'connecting';
    let socket: DiscoverySocket;
    try {
      socket = this.createSocket(url);
    } catch (error) {
      // An address the platform refuses outright fails like a connection that never opened.
      log.warn(`cannot open ${url}:`, error);
      this.handleClose();
      return;
    }
    this.ws = socket;
    socket.onopen = () => this.handleOpen();
    socket.onclose = (event) => {
      if (event.reason === REPLACED_CLOSE_REASON && this.currentState === 'registered') {
        // Two installations share this device ID, so the server keeps only one of them
        // at a time; this one steps aside under a new ID rather than take turns for good.
        log.warn('another installation used this device ID');
        this.deviceIds.renew();
      }
      this.handleClose();
    };
    socket.onmessage = (event) => this.handleFrame(event.data);
    // Errors have no handling of their own: the close that follows drives the recovery.
    socket.onerror = null;
    this.restartHeartbeat();
  }

  private handleOpen(): void {
    this.reconnectAttemptCount = 0;
    this.serverIndex = 0;
    this.currentState = 'registered';
    const register: ClientFrame = {
      type: 'register',
      peerId: this.peerId,
      displayName: this.displayName,
      deviceId: this.deviceIds.current(),
      protocolVersion: DISCOVERY_PROTOCOL_VERSION,
    };
    if (this.geo !== null) register.geo = this.geo;
    this.send(register);
    this.emit('onConnected', this.serverUrl);
  }

  /** The close path, for a close of any kind, including an attempt that never opened. */
  private handleClose(): void {
    this.clearTimers();
    if (this.ws) {
      detach(this.ws);
      this.ws = null;
    }
    this.currentState = this.shouldReconnect ? 'waiting' : 'stopped';
    this.emit('onDisconnected');
    // A handler may have stopped the client or started a new connection meanwhile.
    if (!this.shouldReconnect || this.ws !== null || this.reconnectTimeout !== null) return;

    const attempt = ++this.reconnectAttemptCount;
    const servers = readKnownServers(this.defaultServerUrl);
    if (attempt === 1) {
      // The first attempt goes back to the same server, even one reached by a switch that the
      // list does not hold.
      if (this.serverUrl !== '') this.targetUrl = this.serverUrl;
    } else if (servers.length > 0) {
      // Later attempts move on from the server just tried, by a step that grows each time.
      const position = Math.max(0, servers.indexOf(this.serverUrl));
      this.serverIndex = (position + attempt - 1) % servers.length;
    }
    const next = this.targetUrl ?? this.chooseServer(servers);
    const delay = reconnectDelay(attempt, this.random);
    this.currentState = 'waiting';
    this.reconnectTimeout = setTimeout(() => {
      this.reconnectTimeout = null;
      this.connect();
    }, delay);
    log.info(`will try ${next} (attempt #${attempt})`);
    this.emit('onReconnecting', attempt);
  }

  private handleFrame(data: unknown): void {
    const decoded = decodeServerFrame(data);
    switch (decoded.kind) {
      case 'ignored':
        return;
      case 'dropped':
        if (decoded.detail === undefined) log[decoded.level](decoded.text);
        else log[decoded.level](decoded.text, decoded.detail);
        return;
      case 'frame':
        this.dispatch(decoded.frame);
    }
  }

  private dispatch(frame: ServerFrame): void {
    switch (frame.type) {
      case 'signal':
        this.emit('onSignal', frame.fromPeerId, frame.payload, frame.fromDeviceId);
        return;
      case 'contact-request':
        this.emit('onContactRequest', frame.fromPeerId, frame.displayName);
        return;
      case 'challenge':
        this.emit('onChallenge', frame.nonce);
        return;
      case 'ping':
        this.send({ type: 'pong' });
        this.restartHeartbeat();
        return;
      case 'network-map':
        this.emit('onNetworkMap', frame.topology);
        return;
      case 'ice-servers':
        this.emit('onIceServers', frame.servers);
        return;
      case 'connect-result': {
        const result: ConnectResult = {
          targetPeerId: frame.targetPeerId,
          connected: frame.connected,
          deviceId: frame.deviceId,
        };
        if (frame.reason !== undefined) result.reason = frame.reason;
        this.emit('onConnectResult', result);
        return;
      }
      case 'error':
        log.error('server error:', frame.message);
        return;
    }
  }

  /** Sends while the socket is open; otherwise the frame is dropped without a word. */
  private send(frame: ClientFrame): void {
    if (!this.ws || this.ws.readyState !== SOCKET_OPEN) return;
    const text = encodeClientFrame(frame);
    if (text === null) {
      log.warn('outgoing signaling message too large, dropping');
      return;
    }
    this.ws.send(text);
  }

  private restartHeartbeat(): void {
    if (this.heartbeatTimeout !== null) clearTimeout(this.heartbeatTimeout);
    this.heartbeatTimeout = setTimeout(() => {
      this.heartbeatTimeout = null;
      log.warn('heartbeat timeout, closing');
      // A dead connection may take long to report its close; recover without waiting for it.
      this.dropSocket();
      this.handleClose();
    }, HEARTBEAT_TIMEOUT_MS);
  }

  private clearTimers(): void {
    if (this.heartbeatTimeout !== null) clearTimeout(this.heartbeatTimeout);
    if (this.reconnectTimeout !== null) clearTimeout(this.reconnectTimeout);
    this.heartbeatTimeout = null;
    this.reconnectTimeout = null;
  }

  /** Lets the current socket go: no further events from it reach this client. */
  private dropSocket(): void {
    const socket = this.ws;
    if (!socket) return;
    this.ws = null;
    detach(socket);
    try {
      socket.close();
    } catch {
      // Closing a socket that is already closing or closed has nothing left to do.
    }
  }

  private emit<K extends keyof DiscoveryHandlers>(
    name: K,
    ...args: Parameters<NonNullable<DiscoveryHandlers[K]>>
  ): void {
    const handler = this.handlers[name] as ((...values: unknown[]) => unknown) | undefined;
    if (!handler) return;
    // A failing handler must not leave the client half-way through its own state change.
    try {
      const result = handler.apply(this.handlers, args);
      if (result instanceof Promise) {
        result.catch((error: unknown) => log.error(`${name} handler failed:`, error));
      }
    } catch (error) {
      log.error(`${name} handler failed:`, error);
    }
  }
}

function detach(socket: DiscoverySocket): void {
  socket.onopen = null;
  socket.onclose = null;
  socket.onmessage = null;
  socket.onerror = null;
}

/**
 * Answers the server's challenge: the core signs the nonce's bytes with the identity's key
 * (`sign_key_exchange`) and the signature goes back in "challenge-response". When signing
 * fails, the error "failed to sign challenge:" is logged and nothing is sent; when the socket
 * that carried the challenge is gone by the time the signature arrives, nothing is sent either.
 * Answers whether a response went out.
 */
export async function answerChallenge(client: DiscoveryClient, nonce: string): Promise<boolean> {
  const serial = client.connectionSerial;
  let signature: unknown;
  try {
    signature = await invoke('sign_key_exchange', { x25519PublicHex: nonce });
    if (typeof signature !== 'string') throw new Error('signature is not text');
  } catch (error) {
    authLog.error('failed to sign challenge:', error);
    return false;
  }
  if (client.connectionSerial !== serial || !client.isOpen) return false;
  client.sendChallengeResponse(signature);
  return true;
}
