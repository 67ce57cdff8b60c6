#!/usr/bin/env bash
# Fails when a file of the core includes a header of its own layer's siblings or of a layer
# above it, printing each offending line as file:line: text. The order, bottom to top:
#   base -> crypto, db, files, image, bridge -> identity -> store -> commands -> app
# A folder may include itself and anything strictly below it. tests/ may include anything.
set -euo pipefail
core="${1:-$(dirname "$0")/../apps/client/core}"
cd "$core"

rank() {
  case "$1" in
    base) echo 0 ;;
    crypto | db | files | image | bridge) echo 1 ;;
    identity) echo 2 ;;
    store) echo 3 ;;
    commands) echo 4 ;;
    app) echo 5 ;;
    *) echo "" ;;
  esac
}

status=0
while IFS= read -r hit; do
  file="${hit%%:*}"
  rest="${hit#*:}"
  line="${rest%%:*}"
  text="${rest#*:}"
  from="${file%%/*}"
  to="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"$text")"
  [[ "$to" == "$text" || "$to" == "$from" ]] && continue
  from_rank="$(rank "$from")"
  to_rank="$(rank "$to")"
  [[ -z "$from_rank" || -z "$to_rank" ]] && continue
  if ((to_rank >= from_rank)); then
    echo "$core/$file:$line: $text  <- $from/ may not include $to/" >&2
    status=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' \
  --include='*.h' --include='*.cc' base crypto db files image bridge identity store commands app)

if ((status != 0)); then
  echo "layer check failed: includes must point down the layer order" >&2
fi
exit "$status"
