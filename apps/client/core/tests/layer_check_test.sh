#!/usr/bin/env bash
# The layer check passes on a clean tree and fails, naming the offending line, when a lower
# layer includes a higher one or a sibling.
set -uo pipefail
check="$1"
core="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/core"
for dir in base crypto db files bridge identity store commands app; do
  cp -r "$core/$dir" "$work/core/$dir"
done
"$check" "$work/core" || { echo "FAIL: the clean tree was refused"; exit 1; }

expect_refused() {
  local file="$1" line="$2" pattern="$3"
  cp "$work/core/$file" "$work/saved"
  echo "$line" >>"$work/core/$file"
  local out
  if out="$("$check" "$work/core" 2>&1)"; then
    echo "FAIL: $line in $file was accepted"
    exit 1
  fi
  if ! grep -qF "$pattern" <<<"$out"; then
    echo "FAIL: the report does not show the line: $out"
    exit 1
  fi
  cp "$work/saved" "$work/core/$file"
}

expect_refused crypto/keys.cc '#include "app/setup.h"' 'crypto/keys.cc:'
expect_refused crypto/keys.cc '#include "db/database.h"' '#include "db/database.h"'
expect_refused store/group_store.cc '#include "commands/core_state.h"' 'store/ may not include commands/'
expect_refused base/hex.cc '#  include "crypto/keys.h"' 'base/ may not include crypto/'
echo "layer check: all cases behave"
