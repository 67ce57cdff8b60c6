#!/usr/bin/env bash
# Makes the web layer's message sounds: synthesised by make-sounds.py, encoded by lame.
# The MP3 files are committed; run this again only after changing the synthesis.
set -euo pipefail
cd "$(dirname "$0")/.."

out=apps/client/web/public/sounds
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 scripts/make-sounds.py "$work"
for wav in "$work"/*.wav; do
  name=$(basename "$wav" .wav)
  # Fixed settings and no tag, so that a rerun gives the same bytes.
  lame --quiet --noreplaygain -t -m m -b 64 --resample 44.1 "$wav" "$out/$name.mp3"
done
ls -l "$out"
