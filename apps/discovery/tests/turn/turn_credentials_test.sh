#!/usr/bin/env bash
# The TURN credentials the discovery server hands out are accepted by Debian's coturn sharing
# its secret: a client allocates relays with them and moves data through them, and the same
# username with another password is refused. Everything on 127.0.0.1.
#   turn_credentials_test.sh DISCOVERY_EXECUTABLE
set -euo pipefail
discovery=$1
here=$(cd "$(dirname "$0")" && pwd)
export NODE_PATH="$here/../../../../bench/discovery/reference/node_modules"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
fail() { echo "FAIL: $*" >&2; exit 1; }

turn_port=$(free_port)
discovery_port=$(free_port)
(umask 077; head -c 24 /dev/urandom | base64 >"$work/secret")
(umask 077; "$here/../../../../scripts/turnserver-conf.sh" "$turn_port" "$work/secret" 49300 49400 \
  kelvoran.test >"$work/turnserver.conf")
turnserver -c "$work/turnserver.conf" >"$work/turnserver.log" 2>&1 &
pids+=($!)
"$discovery" --listen "127.0.0.1:$discovery_port" --turn "turn:127.0.0.1:$turn_port?transport=udp" \
  --turn-secret-file "$work/secret" >"$work/discovery.log" 2>&1 &
pids+=($!)

servers=""
for _ in $(seq 50); do
  servers=$(node "$here/ice_servers_client.js" "ws://127.0.0.1:$discovery_port" 2>/dev/null) && break
  sleep 0.1
done
[[ -n "$servers" ]] || fail "no ice-servers frame: $(cat "$work/discovery.log")"
username=$(python3 -c 'import json,sys; print([s for s in json.loads(sys.argv[1]) if "username" in s][0]["username"])' "$servers")
password=$(python3 -c 'import json,sys; print([s for s in json.loads(sys.argv[1]) if "username" in s][0]["credential"])' "$servers")
secret=$(cat "$work/secret")
if grep -qF -- "$secret" "$work/discovery.log" || grep -qF -- "$password" "$work/discovery.log"; then
  fail "the discovery server logged TURN secrets"
fi

# Two clients relaying to each other (-y) through allocations made with these credentials.
relayed=$(timeout 20 turnutils_uclient -p "$turn_port" -u "$username" -w "$password" -n 5 -m 1 -y \
  127.0.0.1 2>&1 || true)
grep -q 'Total lost packets 0 ' <<<"$relayed" || fail "relay with issued credentials: $relayed"
refused=$(timeout 20 turnutils_uclient -p "$turn_port" -u "$username" -w "x$password" -n 1 -m 1 -y \
  127.0.0.1 2>&1 || true)
grep -q 'Cannot complete Allocation' <<<"$refused" || fail "a wrong password was not refused: $refused"
echo "TURN credentials accepted by coturn; a wrong password refused"
