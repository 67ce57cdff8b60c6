#!/usr/bin/env bash
# The peer-to-peer figures (main.ts), inside a private network namespace of their own (the
# shared tests/lib/in-private-net.sh; the end-to-end tests' playwright-core and helpers). Prints
# `name: value unit` lines. Without root there is no namespace: says so and prints nothing.
#
# KELVORAN_BIN_DIR chooses another build's programs (default build/bin).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin_dir=$(realpath -m "${KELVORAN_BIN_DIR:-$root/build/bin}")

if [[ $(id -u) -ne 0 ]]; then
  echo "p2p: skipped: the network namespace needs root" >&2
  exit 0
fi
for program in kelvoran-headless kelvoran-discovery; do
  [[ -x "$bin_dir/$program" ]] || { echo "p2p: no $bin_dir/$program: build first" >&2; exit 1; }
done
[[ -f $root/apps/client/web/dist/index.html ]] ||
  { echo "p2p: no web build in apps/client/web/dist: build first" >&2; exit 1; }
cd "$root/tests/e2e"
if [[ ! -d node_modules/playwright-core ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
export KELVORAN_BIN_DIR=$bin_dir
exec ../lib/in-private-net.sh 3600 node --import tsx "$root/bench/p2p/main.ts"
