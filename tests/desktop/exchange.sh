#!/usr/bin/env bash
# Two desktop instances exchange a message the way the README's "Try it on one machine" says
# (exchange.mjs): one discovery server and two windows on one X display, inside a private
# network namespace (tests/lib/in-private-net.sh), so the fixed discovery port and the
# debugging ports clash with nothing. Needs root and iproute2.
set -euo pipefail
cd "$(dirname "$0")"
bin_dir=$(realpath -m "${KELVORAN_BIN_DIR:-../../build/bin}")
for program in kelvoran kelvoran-discovery; do
  [[ -x "$bin_dir/$program" ]] || { echo "no $bin_dir/$program: build first" >&2; exit 1; }
done
if [[ ! -d node_modules/ws ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
# The engine's sandbox cannot start as root; the application never switches it off itself.
if [[ $(id -u) -eq 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
exec ../lib/in-private-net.sh 170 \
  xvfb-run -a -s "-screen 0 1600x900x24" node exchange.mjs "$bin_dir"
