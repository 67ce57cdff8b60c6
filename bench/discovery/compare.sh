#!/usr/bin/env bash
# The discovery server against the Node reference relay, in one run and pinned the same way:
# each server on CPU 0 (one worker thread for ours, Node's one event loop), the load generator
# on the other CPUs. Prints both servers' figures (`discovery.*`, `discovery_node.*`) and the
# ratios of ours to the reference (`discovery_vs_node.*`: below 1 is better for costs and
# latencies, above 1 for rates). Then two of our servers sharing a Redis, the clients split
# between them and every signal crossing (`discovery_two_servers.*`; CPU figures count both
# servers and Redis).
#   bench/discovery/compare.sh [BUILD_DIR]
# DISCOVERY_SERVER names another server executable to measure (an older build, say).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
server=${DISCOVERY_SERVER:-$build/bin/kelvoran-discovery}
server_cpu=0
load_cpus=1-$(($(nproc) - 1))
((  $(nproc) > 1 )) || load_cpus=0
out=$(mktemp -d)
server_pid=""
other_pids=()
stop_server() {
  for pid in "$server_pid" "${other_pids[@]}"; do
    if [[ -n "$pid" ]]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  server_pid=""
  other_pids=()
}
trap 'stop_server; rm -rf "$out"' EXIT

# Starts a server (its command line after the name) pinned to $server_cpu; sets server_pid and
# server_port from its "listening on HOST:PORT" line.
start_server() {
  local log="$out/$1.log"
  shift
  taskset -c "$server_cpu" "$@" >"$log" 2>&1 &
  server_pid=$!
  server_port=""
  for _ in $(seq 100); do
    server_port=$(sed -n 's/.*listening on [0-9.]*:\([0-9]*\).*/\1/p' "$log" | head -1)
    [[ -n "$server_port" ]] && return 0
    sleep 0.1
  done
  echo "compare: $* did not start: $(cat "$log")" >&2
  return 1
}

# Raises the open-file limit as far as allowed: 20,000 held clients on each side.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

load() {
  taskset -c "$load_cpus" "$build/bin/bench_discovery" --url "ws://127.0.0.1:$server_port" \
    --pid "$server_pid" --name "$1" | tee "$out/$1.txt"
}

ours=(--listen 127.0.0.1:0 --threads 1 --max-connections 1000000 --rate-limit 1000000
  --rate-burst 1000000 --auth-timeout-ms 60000)

start_server ours "$server" "${ours[@]}"
load discovery
stop_server

RELAY_RATE_LIMIT=1000000 RELAY_RATE_BURST=1000000 \
  start_server node node bench/discovery/reference/relay.js --listen 127.0.0.1:0
load discovery_node
stop_server

# Ratios of ours to the reference, figure by figure.
awk -F': ' '
  FNR == NR { split($2, v, " "); sub(/^discovery\./, "", $1); ours[$1] = v[1]; next }
  { split($2, v, " "); name = $1; sub(/^discovery_node\./, "", name);
    if (name in ours && v[1] + 0 != 0)
      printf "discovery_vs_node.%s: %.3f ratio\n", name, ours[name] / v[1] }
' "$out/discovery.txt" "$out/discovery_node.txt"

# Two servers on one Redis (on the servers' CPU), clients split, every signal crossing.
if command -v redis-server >/dev/null; then
  redis_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  taskset -c "$server_cpu" redis-server --port "$redis_port" --bind 127.0.0.1 --save "" \
    --appendonly no --loglevel warning >"$out/redis.log" 2>&1 &
  redis_pid=$!
  start_server east "$server" "${ours[@]}" --redis "redis://127.0.0.1:$redis_port"
  east_pid=$server_pid east_port=$server_port
  other_pids=("$redis_pid")
  start_server west "$server" "${ours[@]}" --redis "redis://127.0.0.1:$redis_port"
  other_pids+=("$east_pid")
  taskset -c "$load_cpus" "$build/bin/bench_discovery" --url "ws://127.0.0.1:$east_port" \
    --url "ws://127.0.0.1:$server_port" --pid "$east_pid" --pid "$server_pid" --pid "$redis_pid" \
    --name discovery_two_servers
  stop_server
fi
