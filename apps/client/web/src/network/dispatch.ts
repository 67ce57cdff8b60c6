// Every message a peer sends over its data channel comes through here: envelope checks, the
// early hand-over, the version note, the rate limits, the checks of its type, then its
// handler. The types and their checks come from the features' routes.

import { createLogger, type Logger } from '../lib/logger';
import { incrementMetric } from '../lib/metrics';
import { PEER_PROTOCOL_VERSION, readEnvelope } from './peerEnvelope';
import type { PeerMessageRoute, PeerMessageRoutes } from './peerMessageRoute';
import { RateLimiter } from './rateLimiter';
import { LEGACY_DEVICE_ID, type SessionAddress } from './sessionAddress';

const log = createLogger('webrtc');
const cryptoLog = createLogger('crypto');

/** `deviceId` names the sender's device the message came from (its session). */
export type Dispatch<C> = (
  context: C,
  from: string,
  data: unknown,
  deviceId?: string,
) => Promise<void>;

export interface DispatcherOptions<C> {
  routes: PeerMessageRoutes<C>;
  rateLimiter: RateLimiter;
}

function reject(values: unknown[], logger: Logger = log): void {
  logger.warn(...values);
  incrementMetric('webrtc.rejected');
}

/**
 * Builds the dispatch of received peer messages. The returned function settles when the
 * message's handler has finished; a handler's failure is logged and counted here. Calls for
 * successive messages may overlap: each runs as soon as its message arrives.
 */
export function createDispatcher<C>({ routes, rateLimiter }: DispatcherOptions<C>): Dispatch<C> {
  const routeOf = (type: string): PeerMessageRoute<C, unknown> | undefined =>
    Object.hasOwn(routes, type) ? routes[type] : undefined;

  async function runHandler(
    route: PeerMessageRoute<C, unknown>,
    context: C,
    origin: SessionAddress,
    message: unknown,
  ): Promise<void> {
    if (!route.handle) return;
    const from = origin.peerId;
    try {
      await route.handle(context, from, message, origin);
    } catch (error) {
      reject(['invalid message from', from.slice(0, 8)]);
      log.debug('handler failure:', error);
    }
  }

  return async (context, from, data, deviceId = LEGACY_DEVICE_ID) => {
    const peer8 = from.slice(0, 8);
    const origin: SessionAddress = { peerId: from, deviceId };
    const reading = readEnvelope(data);
    if (!reading.ok) {
      switch (reading.problem) {
        case 'oversized':
          return reject([`rejected oversized message from ${peer8}...`]);
        case 'not-json':
          return reject(['invalid message from', peer8]);
        case 'no-type':
          return reject(['rejected message without type from', peer8]);
      }
    }
    const { type, version, fields } = reading.envelope;
    const route = routeOf(type);
    if (route?.early) {
      // Refusals of an early type stay silent: the call bridge reads these fields itself.
      const checked = route.check(fields, from);
      if (checked.ok) await runHandler(route, context, origin, checked.message);
      return;
    }
    if (version > PEER_PROTOCOL_VERSION) {
      log.warn(`peer ${peer8} uses protocol v${version} (we support v${PEER_PROTOCOL_VERSION})`);
    }
    if (!route) return reject(['rejected unknown message type from', peer8]);
    if (route.rateKey !== undefined && !rateLimiter.check(from, route.rateKey)) return;
    const checked = route.check(fields, from);
    if (!checked.ok) {
      const { refusal } = checked;
      if (!refusal.silent) reject(refusal.values, refusal.tag === 'crypto' ? cryptoLog : log);
      return;
    }
    await runHandler(route, context, origin, checked.message);
  };
}

/** The routes of a table that own devices may use (see `PeerMessageRoute.ownDevices`). */
export function ownDeviceRoutes<C>(routes: PeerMessageRoutes<C>): PeerMessageRoutes<C> {
  return Object.fromEntries(Object.entries(routes).filter(([, route]) => route.ownDevices));
}

/**
 * Joins the routes of several features into one table. A type claimed twice is a wiring
 * fault, reported at once rather than letting one feature silently win.
 */
export function joinRoutes<C>(
  owners: readonly { name: string; handlers: PeerMessageRoutes<C> }[],
): PeerMessageRoutes<C> {
  const joined: Record<string, PeerMessageRoute<C, unknown>> = {};
  const ownerOf = new Map<string, string>();
  for (const { name, handlers } of owners) {
    for (const [type, route] of Object.entries(handlers)) {
      const owner = ownerOf.get(type);
      if (owner !== undefined) {
        throw new Error(`peer message type "${type}" is claimed by ${owner} and ${name}`);
      }
      ownerOf.set(type, name);
      joined[type] = route;
    }
  }
  return joined;
}
