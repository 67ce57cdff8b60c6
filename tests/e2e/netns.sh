#!/usr/bin/env bash
# Runs one command inside a private network namespace of its own: loopback up, and a veth
# pair (or a dummy interface where the kernel has that driver) carrying 198.18.0.1/15 with an
# on-link default route, since Chromium gathers no ICE candidates on loopback alone. Both ends
# of the pair stay inside the namespace, so nothing the command does can leave it. The command
# also gets a PID namespace and a home and temporary directory of this run: however it ends,
# no process outlives it, and the network namespace and the files go with it. Needs root and
# iproute2. Used by the end-to-end tests and the peer-to-peer benchmarks.
#
#   tests/e2e/netns.sh SECONDS COMMAND [ARGS...]    (the command is ended after SECONDS)
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
  echo "netns: the network namespace needs root" >&2
  exit 1
fi
if (($# < 2)); then
  echo "usage: netns.sh SECONDS COMMAND [ARGS...]" >&2
  exit 2
fi
limit=$1
shift

ns="kelvoran-e2e-$$"
group=""
# Data directories, browser profiles and whatever the browser keeps in its home go to a
# directory of this run.
work=$(mktemp -d -t kelvoran-e2e-run.XXXXXX)
cleanup() {
  # Killing the command's process group ends its PID namespace, and with it every process
  # it started (hosts, servers, browsers).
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
if ! ip -n "$ns" link add e2e0 type dummy 2>/dev/null; then
  ip -n "$ns" link add e2e0 type veth peer name e2e1
  ip -n "$ns" link set e2e1 up
fi
ip -n "$ns" addr add 198.18.0.1/15 dev e2e0
ip -n "$ns" link set e2e0 up
ip -n "$ns" route add default dev e2e0

mkdir "$work/home"
export TMPDIR=$work HOME=$work/home
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME
# The command is the first process of a PID namespace of its own, so when it ends, every
# process it started ends with it (the browser detaches into a session of its own, out of
# reach of a process-group kill).
setsid ip netns exec "$ns" unshare --pid --fork --kill-child timeout -k 10 "$limit" "$@" &
group=$!
status=0
wait "$group" || status=$?
exit "$status"
