// Fixed facts about this build of the web layer.

export const PRODUCT_NAME = 'kelvoran';
export const APP_VERSION = '0.6.8';

/** The default discovery server (a build setting; see config/buildSettings.ts). */
export const DEFAULT_DISCOVERY_URL: string =
  import.meta.env.VITE_DEFAULT_DISCOVERY_URL || 'ws://127.0.0.1:8787';

/**
 * The STUN server of the bot voice connection when the discovery server gave no ICE servers
 * (a build setting, empty by default: then that connection gets none).
 */
export const BOT_VOICE_FALLBACK_STUN: string = import.meta.env.VITE_BOT_VOICE_STUN_URL || '';

/**
 * The IP geolocation service's JSON endpoint, asked when the platform cannot locate and the
 * user shares a location (a build setting, empty by default: then no service is asked).
 */
export const IP_GEOLOCATION_URL: string = import.meta.env.VITE_GEOLOCATION_ORIGIN
  ? `${import.meta.env.VITE_GEOLOCATION_ORIGIN.replace(/\/+$/, '')}/json/`
  : '';
