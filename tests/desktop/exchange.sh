#!/usr/bin/env bash
# Two desktop instances exchange a message the way the README's "Try it on one machine" says
# (exchange.mjs): two runs of scripts/run.sh sharing one discovery server, two windows on one
# X display, inside a private network namespace (tests/lib/in-private-net.sh), so the fixed
# server ports and the debugging ports clash with nothing. Needs root and iproute2.
set -euo pipefail
cd "$(dirname "$0")"
# The windows start through scripts/run.sh, which runs the build in build/bin.
for program in kelvoran kelvoran-discovery; do
  [[ -x ../../build/bin/$program ]] || { echo "no build/bin/$program: build first" >&2; exit 1; }
done
if [[ ! -d node_modules/ws ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
# The engine's sandbox cannot start as root; the application never switches it off itself.
if [[ $(id -u) -eq 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
exec ../lib/in-private-net.sh 240 \
  xvfb-run -a -s "-screen 0 1600x900x24" node exchange.mjs
