#!/usr/bin/env bash
# Runs every test: format check, the core and server tests, the core tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz harnesses over their committed
# corpora, the web layer's checks and tests, the end-to-end tests in headless Chromium (in
# a private network namespace), the desktop smoke test and two desktop windows exchanging a
# message (in a private network namespace too). Expects `make build` first.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

echo "== format"
scripts/format.sh

echo "== layers"
scripts/check_layers.sh

echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== sanitizer tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVORAN_SANITIZE=ON \
  -DKELVORAN_CORE_ONLY=ON -DKELVORAN_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== fuzz corpora"
scripts/fuzz.sh --replay

echo "== web"
(cd apps/client/web && npm run lint && npm run format:check && npm run typecheck && npm test)

echo "== e2e"
(cd tests/e2e && npm run format:check && npm run typecheck)
tests/e2e/run.sh

echo "== desktop"
tests/desktop/smoke.sh
tests/desktop/update-smoke.sh
tests/desktop/exchange.sh

echo "== all tests passed"
