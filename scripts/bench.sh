#!/usr/bin/env bash
# Runs the benchmarks and prints one line per figure: `name: value unit`.
set -euo pipefail
cd "$(dirname "$0")/.."
for bench in build/bin/bench_*; do
  [ -x "$bench" ] || continue
  # The discovery server is measured side by side with the Node reference relay.
  [ "$(basename "$bench")" = bench_discovery ] && continue
  "$bench"
done
bench/discovery/compare.sh build
bench/p2p/run.sh
