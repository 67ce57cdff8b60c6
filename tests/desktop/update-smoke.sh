#!/usr/bin/env bash
# The desktop application updating itself: a copy of the built application (the executable
# and extensions/) under a temporary folder gets its update endpoint from
# KELVORAN_UPDATE_ENDPOINT, pointing at a local server (python3's http.server) that offers
# a package signed by minisign with a key made for the run. Through its page the copy
# checks, installs and restarts; the restarted process must run from the installed file,
# which carries a marker the old one lacks, and must have removed the files kept aside.
set -euo pipefail
cd "$(dirname "$0")"
app=$(realpath "${KELVORAN_APP:-../../build/bin/kelvoran}")
[[ -x "$app" ]] || { echo "no application at $app: build first" >&2; exit 1; }
if [[ ! -d node_modules/ws ]]; then npm ci --no-audit --no-fund --loglevel=error; fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # The restarted copy runs in a session of its own: end it by its executable.
  for exe in /proc/[0-9]*/exe; do
    [[ "$(readlink "$exe" 2>/dev/null)" == "$work/app/kelvoran"* ]] || continue
    pid=${exe#/proc/}; kill "${pid%/exe}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" KELVORAN_DATA_DIR="$work/data"
mkdir -p "$HOME" "$work/app/extensions" "$work/release/kelvoran-new/extensions" "$work/serve"
if [[ $(id -u) -eq 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

# The installation, and the release: the same program with a marker appended (an ELF file
# runs with trailing bytes), so the restarted process shows which file it came from.
cp "$app" "$work/app/kelvoran"
cp "$(dirname "$app")/extensions/"* "$work/app/extensions/" 2>/dev/null || true
marker="kelvoran-update-smoke-$RANDOM$RANDOM"
cp "$app" "$work/release/kelvoran-new/kelvoran"
printf '\n%s\n' "$marker" >>"$work/release/kelvoran-new/kelvoran"
echo "new extension" >"$work/release/kelvoran-new/extensions/smoke.txt"
package=kelvoran-99.0.0.tar.gz
tar --format=ustar -C "$work/release/kelvoran-new" -czf "$work/serve/$package" kelvoran extensions

minisign -G -W -f -p "$work/release/key.pub" -s "$work/release/key.sec" >/dev/null
minisign -S -s "$work/release/key.sec" -m "$work/serve/$package" -x "$work/release/sig" \
  -t "version:99.0.0 platform:linux-x86_64 file:$package" >/dev/null
port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
python3 - "$work/serve/latest.json" "http://127.0.0.1:$port/$package" "$work/release/sig" <<'PY'
import json, sys
out, url, sig = sys.argv[1:]
json.dump({"version": "99.0.0", "notes": "smoke", "pub_date": "2030-01-01",
           "platforms": {"linux-x86_64": {"url": url, "signature": open(sig).read()}}},
          open(out, "w"))
PY
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/serve" \
  >"$work/server.log" 2>&1 &
pids+=($!)

export KELVORAN_UPDATE_ENDPOINT="http://127.0.0.1:$port/latest.json"
export KELVORAN_UPDATE_PUBKEY=$(base64 -w0 "$work/release/key.pub")
debug_port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
export QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$debug_port"
# The display outlives the first process, so that the restarted one has it too; the
# session ends once the test has seen the restart.
timeout -k 5 300 xvfb-run -a -s "-screen 0 1280x1024x24" sh -c \
  "\"$work/app/kelvoran\"; while [ ! -e \"$work/done\" ]; do sleep 0.5; done" \
  >"$work/app.log" 2>&1 &
pids+=($!)

fail() {
  echo "desktop update: $1"
  echo "--- application output"; cat "$work/app.log"
  exit 1
}
node smoke.mjs update "$debug_port" 99.0.0 || fail "the update through the page failed"
grep -q "update endpoint overridden for testing: $KELVORAN_UPDATE_ENDPOINT" "$work/app.log" ||
  fail "no warning about the overridden endpoint"

# The restarted process: its executable is the installed file, marker included.
restarted=""
for _ in $(seq 1 180); do
  for exe in /proc/[0-9]*/exe; do
    [[ "$(readlink "$exe" 2>/dev/null)" == "$work/app/kelvoran" ]] && restarted=$exe
  done
  [[ -n "$restarted" ]] && break
  sleep 0.5
done
[[ -n "$restarted" ]] || fail "no process runs $work/app/kelvoran after the restart"
grep -q "$marker" "$restarted" || fail "the restarted process does not run the installed file"
[[ "$(cat "$work/app/extensions/smoke.txt")" == "new extension" ]] || fail "extensions not installed"
node smoke.mjs updated "$debug_port" || fail "the restarted application did not come up"
[[ ! -e "$work/app/kelvoran.previous" ]] || fail "the restarted version kept kelvoran.previous"
[[ "$(grep -c "update endpoint overridden for testing" "$work/app.log")" == 2 ]] ||
  fail "the application did not start twice"
touch "$work/done"
echo "desktop update: installed, restarted from the installed file"
