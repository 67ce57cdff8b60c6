// Build-time settings of the web layer. Each one is read from a Vite environment variable
// (from the process environment or an `.env*` file) and falls back to the default below, so a
// plain `npm run build` gives a working local build.

export interface BuildSettings {
  /** Default discovery server, a `ws://` or `wss://` URL without a path. */
  discoveryUrl: string;
  /** https origin of a package CDN; empty (the default) leaves it out of the policy. */
  cdnOrigin: string;
  /**
   * Origin of the IP geolocation service (asked at "/json/"); empty, the default, leaves it
   * out of the policy and the web layer never asks one.
   */
  geolocationOrigin: string;
  /**
   * A STUN server URL (`stun:host:19302`) for the bot voice connection when the discovery
   * server handed out no ICE servers; empty gives that connection none.
   */
  botVoiceStunUrl: string;
}

export const DEFAULT_BUILD_SETTINGS: BuildSettings = {
  discoveryUrl: 'ws://127.0.0.1:8787',
  cdnOrigin: '',
  geolocationOrigin: '',
  botVoiceStunUrl: '',
};

export const BUILD_SETTING_ENV = {
  discoveryUrl: 'VITE_DEFAULT_DISCOVERY_URL',
  cdnOrigin: 'VITE_CDN_ORIGIN',
  geolocationOrigin: 'VITE_GEOLOCATION_ORIGIN',
  botVoiceStunUrl: 'VITE_BOT_VOICE_STUN_URL',
} as const satisfies Record<keyof BuildSettings, string>;

export function resolveBuildSettings(env: Record<string, string | undefined>): BuildSettings {
  const pick = (key: keyof BuildSettings): string => {
    const value = env[BUILD_SETTING_ENV[key]]?.trim();
    return value ? value : DEFAULT_BUILD_SETTINGS[key];
  };
  return {
    discoveryUrl: pick('discoveryUrl'),
    cdnOrigin: pick('cdnOrigin'),
    geolocationOrigin: pick('geolocationOrigin'),
    botVoiceStunUrl: pick('botVoiceStunUrl'),
  };
}
