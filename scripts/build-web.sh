#!/usr/bin/env bash
# Builds the web layer into apps/client/web/dist (index.html, assets/, sounds/), which the
# desktop host embeds and the headless host serves. Build settings come from the environment:
# VITE_DEFAULT_DISCOVERY_URL, VITE_CDN_ORIGIN, VITE_GEOLOCATION_ORIGIN,
# VITE_BOT_VOICE_STUN_URL. Skips the build when
# nothing it reads changed since the last one.
set -euo pipefail
cd "$(dirname "$0")/../apps/client/web"

settings="${VITE_DEFAULT_DISCOVERY_URL-}|${VITE_CDN_ORIGIN-}|${VITE_GEOLOCATION_ORIGIN-}|${VITE_BOT_VOICE_STUN_URL-}"
stamp=node_modules/.kelvoran-build-settings
if [[ -f dist/index.html && -f $stamp && "$(cat "$stamp")" == "$settings" ]] &&
  [[ -z "$(find src public config index.html package.json package-lock.json vite.config.ts \
    tailwind.config.ts postcss.config.js tsconfig.json -newer dist/index.html -print -quit)" ]]; then
  echo "[web] dist is up to date"
  exit 0
fi
npm run build
printf '%s' "$settings" >"$stamp"
