// The discovery server protocol: the frames each side sends, and the checks every frame from
// the server passes before any handler sees it. Checked values are rebuilt from the fields they
// are known to have, so nothing else a server puts in a frame travels further.

import { isDeviceId, LEGACY_DEVICE_ID } from './sessionAddress';

/** Longest frame text accepted or sent, in characters. */
export const MAX_SIGNALING_FRAME_CHARS = 65_536;
/** Most servers and most peers accepted in one network map. */
export const MAX_MAP_ENTRIES = 5000;
/** The protocol version announced when registering. */
export const DISCOVERY_PROTOCOL_VERSION = 2;

/** A place in degrees; the map does not check the range. */
export interface GeoLocation {
  lat: number;
  lng: number;
}

/** WebRTC signalling, relayed through the server in both directions. */
export type SignalPayload =
  | { type: 'offer'; sdp: string }
  | { type: 'answer'; sdp: string }
  | {
      type: 'ice-candidate';
      candidate: string;
      sdpMid: string | null;
      sdpMLineIndex: number | null;
    };

export interface TopologyServer {
  url: string;
  peerCount: number;
  geo: GeoLocation | null;
  version?: string;
}

export interface TopologyPeer {
  peerId: string;
  displayName: string;
  fingerprint: string;
  serverUrl: string;
  geo: GeoLocation | null;
}

/** The network map as accepted from the server. */
export interface NetworkTopology {
  servers: TopologyServer[];
  peers: TopologyPeer[];
}

export interface ConnectResult {
  targetPeerId: string;
  connected: boolean;
  /** The target's device this result names; absent or LEGACY_DEVICE_ID when none is named. */
  deviceId?: string;
  reason?: string;
}

/** ICE server descriptions in the WebRTC form, taken as the server sends them. */
export type IceServerList = RTCIceServer[];

export type ServerFrame =
  | { type: 'signal'; fromPeerId: string; fromDeviceId: string; payload: SignalPayload }
  | { type: 'contact-request'; fromPeerId: string; displayName: string }
  | { type: 'challenge'; nonce: string }
  | { type: 'ping' }
  | { type: 'network-map'; topology: NetworkTopology }
  | { type: 'ice-servers'; servers: IceServerList }
  | ({ type: 'connect-result' } & ConnectResult)
  | { type: 'error'; message: string };

export type ClientFrame =
  | {
      type: 'register';
      peerId: string;
      displayName: string;
      deviceId: string;
      protocolVersion: typeof DISCOVERY_PROTOCOL_VERSION;
      geo?: GeoLocation;
    }
  | { type: 'pong' }
  | { type: 'challenge-response'; signature: string }
  | { type: 'geo-update'; geo: GeoLocation }
  | { type: 'connect-to-peer'; targetPeerId: string }
  | { type: 'signal'; targetPeerId: string; targetDeviceId?: string; payload: SignalPayload }
  | { type: 'contact-request'; targetPeerId: string; displayName: string };

/**
 * What became of one text frame from the server: a checked frame; a frame dropped with a log
 * line at the given level (the line's values follow in `detail`); or a frame ignored quietly.
 */
export type DecodedFrame =
  | { kind: 'frame'; frame: ServerFrame }
  | { kind: 'dropped'; level: 'warn' | 'error'; text: string; detail?: unknown }
  | { kind: 'ignored' };

type Fields = Record<string, unknown>;

const isRecord = (value: unknown): value is Fields =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const isNumber = (value: unknown): value is number => typeof value === 'number';
const isString = (value: unknown): value is string => typeof value === 'string';

/** A location with numeric `lat` and `lng`, or null when the value is not one. */
export function parseGeo(value: unknown): GeoLocation | null {
  if (!isRecord(value) || !isNumber(value.lat) || !isNumber(value.lng)) return null;
  return { lat: value.lat, lng: value.lng };
}

/** A map entry's `geo`: null, or a location. Undefined when it is neither. */
function parseMapGeo(value: unknown): GeoLocation | null | undefined {
  if (value === null) return null;
  return parseGeo(value) ?? undefined;
}

export function parseSignalPayload(value: unknown): SignalPayload | null {
  if (!isRecord(value)) return null;
  switch (value.type) {
    case 'offer':
    case 'answer':
      return isString(value.sdp) ? { type: value.type, sdp: value.sdp } : null;
    case 'ice-candidate': {
      const { candidate, sdpMid, sdpMLineIndex } = value;
      if (!isString(candidate)) return null;
      if (sdpMid !== null && !isString(sdpMid)) return null;
      if (sdpMLineIndex !== null && !Number.isInteger(sdpMLineIndex)) return null;
      return {
        type: 'ice-candidate',
        candidate,
        sdpMid,
        sdpMLineIndex: sdpMLineIndex as number | null,
      };
    }
    default:
      return null;
  }
}

function parseTopologyServer(value: unknown): TopologyServer | null {
  if (!isRecord(value) || !isString(value.url) || !isNumber(value.peerCount)) return null;
  const geo = parseMapGeo(value.geo);
  if (geo === undefined) return null;
  const server: TopologyServer = { url: value.url, peerCount: value.peerCount, geo };
  if (value.version !== undefined) {
    if (!isString(value.version)) return null;
    server.version = value.version;
  }
  return server;
}

function parseTopologyPeer(value: unknown): TopologyPeer | null {
  if (!isRecord(value)) return null;
  const { peerId, displayName, fingerprint, serverUrl } = value;
  if (!isString(peerId) || !isString(displayName)) return null;
  if (!isString(fingerprint) || !isString(serverUrl)) return null;
  const geo = parseMapGeo(value.geo);
  if (geo === undefined) return null;
  return { peerId, displayName, fingerprint, serverUrl, geo };
}

function parseList<T>(value: unknown, parseEntry: (entry: unknown) => T | null): T[] | null {
  if (!Array.isArray(value) || value.length > MAX_MAP_ENTRIES) return null;
  const entries: T[] = [];
  for (const entry of value) {
    const parsed = parseEntry(entry);
    if (parsed === null) return null;
    entries.push(parsed);
  }
  return entries;
}

export function parseTopology(value: unknown): NetworkTopology | null {
  if (!isRecord(value)) return null;
  const servers = parseList(value.servers, parseTopologyServer);
  const peers = parseList(value.peers, parseTopologyPeer);
  return servers && peers ? { servers, peers } : null;
}

/**
 * A frame's optional device ID field: absent means a server that names no devices; anything
 * but a string of 1 to 128 characters is null, and drops the frame.
 */
function optionalDeviceId(value: unknown): string | null {
  if (value === undefined) return LEGACY_DEVICE_ID;
  return isDeviceId(value) ? value : null;
}

const dropped = (text: string): DecodedFrame => ({ kind: 'dropped', level: 'warn', text });
const accepted = (frame: ServerFrame): DecodedFrame => ({ kind: 'frame', frame });
const IGNORED: DecodedFrame = { kind: 'ignored' };

/** Checks one frame from the server: its size, its JSON, then the fields its type needs. */
export function decodeServerFrame(data: unknown): DecodedFrame {
  // The server speaks in text frames only.
  if (!isString(data)) return IGNORED;
  if (data.length > MAX_SIGNALING_FRAME_CHARS)
    return dropped('rejected oversized signaling message');
  let message: unknown;
  try {
    message = JSON.parse(data);
  } catch (error) {
    return {
      kind: 'dropped',
      level: 'error',
      text: 'failed to parse server message:',
      detail: error,
    };
  }
  if (!isRecord(message)) return IGNORED;

  switch (message.type) {
    case 'signal': {
      const payload = parseSignalPayload(message.payload);
      const fromDeviceId = optionalDeviceId(message.fromDeviceId);
      if (!isString(message.fromPeerId) || !payload || fromDeviceId === null) {
        return dropped('invalid signal payload');
      }
      return accepted({ type: 'signal', fromPeerId: message.fromPeerId, fromDeviceId, payload });
    }
    case 'contact-request': {
      const { fromPeerId, displayName } = message;
      if (!isString(fromPeerId) || !isString(displayName)) {
        return dropped('invalid contact-request payload');
      }
      return accepted({ type: 'contact-request', fromPeerId, displayName });
    }
    case 'challenge':
      if (!isString(message.nonce)) return dropped('invalid challenge payload');
      return accepted({ type: 'challenge', nonce: message.nonce });
    case 'ping':
      return accepted({ type: 'ping' });
    case 'network-map': {
      const topology = parseTopology(message.topology);
      if (!topology) return dropped('invalid network-map payload');
      return accepted({ type: 'network-map', topology });
    }
    case 'ice-servers':
      if (!Array.isArray(message.servers)) return IGNORED;
      return accepted({ type: 'ice-servers', servers: message.servers as IceServerList });
    case 'connect-result': {
      const deviceId = optionalDeviceId(message.deviceId);
      if (!isString(message.targetPeerId) || deviceId === null) return IGNORED;
      const result: ConnectResult = {
        targetPeerId: message.targetPeerId,
        connected: Boolean(message.connected),
        deviceId,
      };
      if (isString(message.reason)) result.reason = message.reason;
      return accepted({ type: 'connect-result', ...result });
    }
    case 'error':
      if (!isString(message.message)) return IGNORED;
      return accepted({ type: 'error', message: message.message });
    default:
      return IGNORED;
  }
}

/**
 * The JSON text of a frame for the server, `type` first, or null when the text is longer than
 * MAX_SIGNALING_FRAME_CHARS.
 */
export function encodeClientFrame(frame: ClientFrame): string | null {
  const text = JSON.stringify(frame);
  return text.length > MAX_SIGNALING_FRAME_CHARS ? null : text;
}
