#!/usr/bin/env bash
# Starts the desktop application on the default data directory ($KELVORAN_DATA_DIR chooses
# another). `make run` builds first; the build embeds the web layer into the executable.
# Arguments are passed on to the application. When a discovery server already answers on
# 127.0.0.1:8787 (the one an earlier `make run` started), this instance uses it and starts
# no servers of its own: that is how two instances meet on one machine.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -z "${DISPLAY-}" && -z "${WAYLAND_DISPLAY-}" ]]; then
  echo "[run] no display: the application needs a desktop session (DISPLAY or WAYLAND_DISPLAY)." >&2
  echo "[run] Without one, try: xvfb-run -a scripts/run.sh (nothing will be visible)." >&2
  exit 1
fi

# Local discovery server on 127.0.0.1, stopped when the application ends. The application's
# default discovery server is a build setting (KELVORAN_DEFAULT_DISCOVERY_URL for the host,
# VITE_DEFAULT_DISCOVERY_URL for the web build); both default to ws://127.0.0.1:8787, where
# this one listens. Started in the background, it ignores Ctrl+C; the exit trap ends it.
# Beside it runs Debian's coturn on 127.0.0.1:3478, sharing a secret made for this run with
# the discovery server, which hands peers time-limited TURN credentials derived from it.
discovery_port=8787
turn_port=3478
discovery_pid=""
turn_pid=""
private_dir=$(mktemp -d)  # 0700: the TURN secret and coturn's configuration live here
stop_servers() {
  for pid in "$discovery_pid" "$turn_pid"; do
    if [[ -n "$pid" ]]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$private_dir"
}
trap stop_servers EXIT

# True when what answers GET /health on the discovery port is a discovery server.
discovery_answers() {
  local reply
  reply=$(
    exec 3<>"/dev/tcp/127.0.0.1/$discovery_port" || exit 1
    printf 'GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
    timeout 2 cat <&3 || true
  ) 2>/dev/null || return 1
  [[ $reply == *'"nodes"'* && $reply == *'"peers"'* ]]
}

start_servers() {
  turn_args=()
  if command -v turnserver >/dev/null; then
    (
      umask 077
      head -c 32 /dev/urandom | base64 | tr -d '\n=' >"$private_dir/turn-secret"
      # The secret goes in a private file, never on a command line every local user can read.
      scripts/turnserver-conf.sh "$turn_port" "$private_dir/turn-secret" 49160 49200 kelvoran.local \
        >"$private_dir/turnserver.conf"
    )
    turnserver -c "$private_dir/turnserver.conf" >"$private_dir/turnserver.log" 2>&1 &
    turn_pid=$!
    sleep 0.3
    if kill -0 "$turn_pid" 2>/dev/null; then
      turn_args=(--stun "stun:127.0.0.1:$turn_port" --turn "turn:127.0.0.1:$turn_port?transport=udp"
        --turn "turn:127.0.0.1:$turn_port?transport=tcp" --turn-secret-file "$private_dir/turn-secret")
    else
      echo "[run] coturn did not start; peers get no TURN relay: $(tail -1 "$private_dir/turnserver.log")" >&2
      turn_pid=""
    fi
  else
    echo "[run] coturn (turnserver) is not installed; peers get no TURN relay" >&2
  fi

  build/bin/kelvoran-discovery --listen "127.0.0.1:$discovery_port" \
    --public-url "ws://127.0.0.1:$discovery_port" "${turn_args[@]}" &
  discovery_pid=$!
  # Wait (at most 5 s) until it accepts connections; if it ended instead (the port is taken, for
  # example by a discovery server already running), the application starts all the same and
  # uses whatever answers there, or shows the network as offline.
  for _ in $(seq 50); do
    if ! kill -0 "$discovery_pid" 2>/dev/null; then
      echo "[run] the discovery server did not start; continuing without it" >&2
      discovery_pid=""
      break
    fi
    if (exec 3<>"/dev/tcp/127.0.0.1/$discovery_port") 2>/dev/null; then break; fi
    sleep 0.1
  done
}

if discovery_answers; then
  echo "[run] a discovery server already answers on 127.0.0.1:$discovery_port; this instance uses it"
else
  start_servers
fi

# The engine's sandbox cannot start as root (containers, CI machines); the application never
# turns it off by itself.
if [[ $(id -u) -eq 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

status=0
build/bin/kelvoran "$@" || status=$?
exit "$status"
