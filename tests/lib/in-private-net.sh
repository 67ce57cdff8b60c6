#!/usr/bin/env bash
# Runs one command inside a private network namespace of its own: loopback up, and a veth pair
# (or a dummy interface where the kernel has that driver) carrying 198.18.0.1/15 with an
# on-link default route, since Chromium gathers no ICE candidates on loopback alone. Both ends
# of the pair stay inside the namespace, so nothing the command does can leave it. The command
# also gets a PID namespace (with a /proc of its own, so its process IDs are those /proc shows)
# and a home and temporary directory of this run: however the run ends, no process outlives
# it, and the network namespace and the files go with it. Needs root and iproute2.
#
#   tests/lib/in-private-net.sh SECONDS COMMAND [ARGS...]
#
# SECONDS bounds the whole run. The command runs in the current directory with HOME and TMPDIR
# pointing into the run's directory and the XDG directories unset; KELVORAN_TEST_IFACE names
# the interface that carries the address. Its exit status is ours.
set -euo pipefail

if (($# < 2)); then
  echo "usage: $0 SECONDS COMMAND [ARGS...]" >&2
  exit 2
fi
limit=$1
shift
if [[ $(id -u) -ne 0 ]]; then
  echo "private network: the network namespace needs root" >&2
  exit 1
fi

ns="kelvoran-test-$$"
group=""
work=$(mktemp -d -t kelvoran-test-run.XXXXXX)
cleanup() {
  # Killing the command's process group ends its PID namespace, and with it every process
  # it started (hosts, servers, browsers, windows).
  if [[ -n "$group" ]]; then
    kill -KILL -- "-$group" 2>/dev/null || true
    wait "$group" 2>/dev/null || true
  fi
  ip netns delete "$ns" 2>/dev/null || true
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }
}
trap cleanup EXIT
trap 'exit 130' INT TERM
ip netns add "$ns"
ip -n "$ns" link set lo up
iface=e2e0
if ! ip -n "$ns" link add "$iface" type dummy 2>/dev/null; then
  ip -n "$ns" link add "$iface" type veth peer name e2e1
  ip -n "$ns" link set e2e1 up
fi
ip -n "$ns" addr add 198.18.0.1/15 dev "$iface"
ip -n "$ns" link set "$iface" up
ip -n "$ns" route add default dev "$iface"

mkdir "$work/home"
export TMPDIR=$work HOME=$work/home KELVORAN_TEST_IFACE=$iface
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_RUNTIME_DIR
# The command is the first process of a PID namespace of its own, so when it ends, every
# process it started ends with it (a browser detaches into a session of its own, out of reach
# of a process-group kill).
setsid ip netns exec "$ns" unshare --pid --mount-proc --fork --kill-child timeout -k 10 "$limit" "$@" &
group=$!
status=0
wait "$group" || status=$?
exit "$status"
