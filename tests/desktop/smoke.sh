#!/usr/bin/env bash
# Smoke test of the desktop application: starts build/bin/kelvoran under Xvfb with a fresh
# data directory and home, and checks from inside its page (smoke.mjs, through the engine's
# remote-debugging endpoint on 127.0.0.1) that the set-up screen shows and the bridge answers;
# then restarts it on the same data directory and checks that local storage was kept. Both
# runs end through the process plug-in, whose exit code must come back. Last, a data
# directory that cannot be created must stop the start with the setup failure.
set -euo pipefail
cd "$(dirname "$0")"
app=$(realpath "${KELVORAN_APP:-../../build/bin/kelvoran}")
[[ -x "$app" ]] || { echo "no application at $app: build first" >&2; exit 1; }

if [[ ! -d node_modules/ws ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

work=$(mktemp -d)
app_group=""
cleanup() {
  if [[ -n "$app_group" ]]; then kill -- "-$app_group" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A home of its own, so the downloads (desktop) directory is known: without user-dirs.dirs
# it is ~/Desktop.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" KELVORAN_DATA_DIR="$work/data"
mkdir -p "$HOME/Desktop" "$work/outside" "$work/bin"
# The system's URL opener, replaced by one that only writes the URL down.
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$work/opened.log" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"
pixel='iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg=='
echo "$pixel" | base64 -d >"$HOME/Desktop/pixel.png"
cp "$HOME/Desktop/pixel.png" "$work/outside/pixel.png"
# The engine's sandbox cannot start as root; the application never switches it off itself.
if [[ $(id -u) -eq 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
token="smoke-$RANDOM-$RANDOM"

# Runs the application with a debugging port in its own process group, then the driver;
# checks that the application ends with the expected exit code.
run_phase() {
  local expected=$1 name=$2
  shift 2
  local port
  port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
  QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$port" \
    QTWEBENGINE_CHROMIUM_FLAGS="--use-fake-device-for-media-stream" setsid timeout -k 5 180 \
    xvfb-run -a -f "$work/Xauthority-$name" -s "-screen 0 1280x1024x24" "$app" \
    >"$work/$name.log" 2>&1 &
  app_group=$!
  if ! node smoke.mjs "$name" "$port" "$@"; then
    echo "--- application output ($name start)"; cat "$work/$name.log"
    return 1
  fi
  local status=0
  wait "$app_group" || status=$?
  app_group=""
  if [[ $status -ne $expected ]]; then
    echo "the application ended with $status, expected $expected"
    echo "--- application output ($name start)"; cat "$work/$name.log"
    return 1
  fi
}

run_phase 7 first "$HOME/Desktop" "$work/outside" "$token" "$work/opened.log" \
  "$work/Xauthority-first"
[[ -f "$KELVORAN_DATA_DIR/kelvoran.db" && -d "$KELVORAN_DATA_DIR/webview" ]] || {
  echo "the data directory lacks kelvoran.db or webview/"; exit 1; }
run_phase 0 second "$token"

# A data directory that cannot be created stops the start before any window.
touch "$work/not-a-directory"
status=0
KELVORAN_DATA_DIR="$work/not-a-directory/data" timeout -k 5 60 \
  xvfb-run -a -f "$work/Xauthority-setup" "$app" >"$work/setup.log" 2>&1 || status=$?
if [[ $status -ne 1 ]] ||
  ! grep -q '^Failed to setup app: failed to create data dir: ' "$work/setup.log"; then
  echo "a failed setup step ended with $status:"; cat "$work/setup.log"
  exit 1
fi
echo "desktop smoke: passed"
