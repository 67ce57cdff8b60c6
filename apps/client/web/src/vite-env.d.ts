/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_DEFAULT_DISCOVERY_URL?: string;
  readonly VITE_BOT_VOICE_STUN_URL?: string;
  readonly VITE_GEOLOCATION_ORIGIN?: string;
}
