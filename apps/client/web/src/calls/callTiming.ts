// The call controller's timings, exported so tests drive them with fake timers.

/** An outgoing call nobody answers ends (as hanging up) after this long. */
export const OUTGOING_RING_MS = 60_000;
/** An incoming call left ringing this long is missed and refused. */
export const INCOMING_RING_MS = 75_000;
/** An answered call with no remote media by then could not be connected. */
export const CONNECT_TIMEOUT_MS = 20_000;
/** The error line clears itself after this long. */
export const CALL_ERROR_MS = 5_000;
/** A peer may ring at most `MAX_OFFERS_PER_WINDOW` times in this window. */
export const OFFER_WINDOW_MS = 60_000;
export const MAX_OFFERS_PER_WINDOW = 5;
