#!/usr/bin/env bash
# Installs what the build and the tests need, as root on Debian 12. Safe to run again:
# packages already present are not fetched a second time.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libsodium-dev libargon2-dev nlohmann-json3-dev libboost1.81-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # received images are previewed only after the core re-encodes them with these
  libpng-dev libjpeg62-turbo-dev libgif-dev libwebp-dev
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin xvfb xauth
  xdotool # the desktop test types into the application's own file dialogs
  qt6-image-formats-plugins # WebP previews in the desktop host
  fonts-noto-color-emoji # reactions: without it the web view draws some emoji as empty boxes
  chromium iproute2
  clang libclang-rt-14-dev
  libhiredis-dev redis-server coturn util-linux
  python3 lame # scripts/make-sounds.sh synthesises and encodes the message sounds
  dbus-daemon # the desktop notification client's test runs on a session bus of its own
  minisign # signs the packages of the updater tests with a key made for the run
  zlib1g-dev # the updater unpacks .tar.gz packages
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "[setup] installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

scripts/fetch-sqlite.sh

# The npm packages of the web layer and of the end-to-end tests (registry only), installed
# again only when a lock file or package.json changed since the last install.
for dir in apps/client/web tests/e2e bench/discovery/reference; do
  lock_hash=$(cat "$dir/package.json" "$dir/package-lock.json" | sha256sum | cut -d' ' -f1)
  if [[ "$(cat "$dir/node_modules/.kelvoran-lock-hash" 2>/dev/null)" != "$lock_hash" ]]; then
    echo "[setup] npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund)
    echo "$lock_hash" >"$dir/node_modules/.kelvoran-lock-hash"
  fi
done
