#!/usr/bin/env bash
# Runs the end-to-end tests inside a private network namespace of their own, with a PID
# namespace and a home and temporary directory of this run (tests/lib/in-private-net.sh):
# however the run ends, no process outlives it. Needs root and iproute2.
#
#   tests/e2e/run.sh [test files...]     (default: every tests/*.test.ts)
#
# KELVORAN_BIN_DIR chooses another build's programs (default build/bin).
set -euo pipefail
bin_dir=$(realpath -m "${KELVORAN_BIN_DIR:-$(dirname "$0")/../../build/bin}")
cd "$(dirname "$0")"

if [[ $(id -u) -ne 0 ]]; then
  echo "e2e: the network namespace needs root" >&2
  exit 1
fi
for program in kelvoran-headless kelvoran-discovery; do
  [[ -x "$bin_dir/$program" ]] || { echo "e2e: no $bin_dir/$program: build first" >&2; exit 1; }
done
[[ -f ../../apps/client/web/dist/index.html ]] ||
  { echo "e2e: no web build in apps/client/web/dist: build first" >&2; exit 1; }
if [[ ! -d node_modules/playwright-core ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

if (($# == 0)); then set -- tests/*.test.ts; fi
export KELVORAN_BIN_DIR=$bin_dir
# Each test has its own time limit; this one bounds the whole run. Data directories, browser
# profiles and whatever the browser keeps in its home go to the run's directory.
exec ../lib/in-private-net.sh 1800 node --import tsx --test --test-concurrency=1 "$@"
