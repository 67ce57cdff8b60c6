// How a feature declares the peer messages it owns: for each type, the check that turns the
// received fields into a typed message (or refuses them), the handler that runs on it, and
// its rate-limiter key. The dispatcher knows a type only through such a route.

import type { SessionAddress } from './sessionAddress';

export type Fields = Record<string, unknown>;

/**
 * Why a message was refused. `silent` refusals are dropped without a line or a count; the
 * others are logged with `values` under `tag` and counted as rejected.
 */
export type Refusal =
  { silent: true } | { silent: false; tag: 'webrtc' | 'crypto'; values: unknown[] };

export type Checked<M> = { ok: true; message: M } | { ok: false; refusal: Refusal };

const SILENT: Refusal = { silent: true };

export function accept<M>(message: M): Checked<M> {
  return { ok: true, message };
}

/** The usual refusal: "{text}" with the sender's first eight characters as a second value. */
export function refuse(text: string, peer8: string): Checked<never> {
  return { ok: false, refusal: { silent: false, tag: 'webrtc', values: [text, peer8] } };
}

export function silently(): Checked<never> {
  return { ok: false, refusal: SILENT };
}

/** A check for one type: the raw fields and the sender, to the typed message or a refusal. */
export type Check<M> = (fields: Fields, from: string) => Checked<M>;

/** A check that passes the fields on as they came, for types whose handler reads them itself. */
export function unchecked<M>(): Check<M> {
  return (fields) => accept(fields as unknown as M);
}

export type Step = void | Promise<void>;

/** One peer-message type as its owning feature declares it. */
export interface PeerMessageRoute<C, M> {
  check: Check<M>;
  /**
   * Runs on every message that passed its check; `from` is the peer of the session, `origin`
   * the session itself (peer and device), where an answer to the message goes back.
   */
  handle?(context: C, from: string, message: M, origin: SessionAddress): Step;
  /** The rate-limiter key; messages without one are not limited. */
  rateKey?: string;
  /** Handed over before the version note and the rate limits (the call bridge's signals). */
  early?: boolean;
  /**
   * Taken from this identity's own other devices too. Every other type is a contact's
   * message and is refused on an own-device session.
   */
  ownDevices?: boolean;
}

/** The routes of one feature, by message type. */
export type PeerMessageRoutes<C> = Readonly<Record<string, PeerMessageRoute<C, unknown>>>;

/** A route with its message type inferred from its check, for a table of routes. */
export function route<C, M>(definition: PeerMessageRoute<C, M>): PeerMessageRoute<C, unknown> {
  return definition as PeerMessageRoute<C, unknown>;
}
