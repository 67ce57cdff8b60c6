// Every key the web layer keeps in the web view's storage, in one place.

/** Local storage: "light" or "dark"; anything else counts as dark. */
export const THEME_KEY = 'kelvoran:theme';
/** Local storage: the logger's threshold, one of "debug", "info", "warn", "error". */
export const LOG_LEVEL_KEY = 'kelvoran:log-level';
/** Session storage: the headless host's bridge token, kept across reloads of the tab. */
export const BRIDGE_TOKEN_KEY = 'kelvoran:bridge-token';
/** Local storage: the counters, the JSON text of an array of [name, count] pairs. */
export const METRICS_KEY = 'kelvoran:metrics';
/**
 * Local storage: discovery servers learned from network maps and peers, a JSON array of
 * normalised URLs. The default server is never stored.
 */
export const KNOWN_SERVERS_KEY = 'kelvoran:known-servers';
/** Local storage: the discovery server chosen by the user, one normalised URL. */
export const PREFERRED_SERVER_KEY = 'kelvoran:preferred-server';
/** Local storage: this installation's random version-4 UUID, sent when registering. */
export const DEVICE_ID_KEY = 'kelvoran:device-id';
/** Local storage: "true" accepts contact requests from bots at once; nothing sets it. */
export const BOT_AUTO_APPROVE_KEY = 'kelvoran:bot-auto-approve';
/** Local storage: "false" when the user closed the sidebar; anything else keeps it open. */
export const SIDEBAR_KEY = 'kelvoran:sidebar';
/** The chosen microphone's device ID; no key means the system default. */
export const AUDIO_INPUT_KEY = 'kelvoran:audioInputDeviceId';
/** The chosen speaker's device ID; no key means the system default. */
export const AUDIO_OUTPUT_KEY = 'kelvoran:audioOutputDeviceId';
/** Local storage: "false" turns desktop notifications off; anything else keeps them on. */
export const NOTIFICATIONS_KEY = 'kelvoran:notifications';
/** Local storage: "false" turns the message sound off; anything else keeps it on. */
export const SOUNDS_KEY = 'kelvoran:sounds';
/** Local storage: the message sound's name; an unknown name counts as "pager". */
export const SOUND_CHOICE_KEY = 'kelvoran:sound-choice';
/** Local storage: "true" lets the device's approximate position go to the discovery server. */
export const SHARE_LOCATION_KEY = 'kelvoran:share-location';
/** Local storage: the cached rounded position, JSON `{ geo: { lat, lng }, ts }`. */
export const GEO_KEY = 'kelvoran:geo';
