#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang in build-fuzz/ and runs each one.
#   scripts/fuzz.sh           fuzz each harness for FUZZ_SECONDS (default 60) seconds
#   scripts/fuzz.sh --replay  run each committed corpus once (what `make test` does)
# Fails when any harness finds a crash, a leak, undefined behaviour or a timeout; the
# input that did it is kept in build-fuzz/findings/<harness>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKELVORAN_FUZZ=ON \
  -DKELVORAN_BUILD_TESTS=OFF -DKELVORAN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_harnesses

export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

if [ "${1:-}" = "--replay" ]; then
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
  exit 0
fi

failed=()
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  harness="$build/bin/fuzz_$name"
  # New inputs go to a scratch folder beside the build; the committed seeds stay as they are.
  work="$build/corpus/$name"
  findings="$build/findings/$name"
  mkdir -p "$work" "$findings"
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  echo "== fuzz $name (${seconds} s)"
  if "$harness" "$work" "$corpus" "${dict[@]}" -max_total_time="$seconds" \
    -artifact_prefix="$findings/" -print_final_stats=1 >"$build/$name.log" 2>&1; then
    # The last status line: executions, coverage (edges) and features.
    grep -E '^#[0-9]+' "$build/$name.log" | tail -1
    grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec' "$build/$name.log"
  else
    tail -40 "$build/$name.log"
    failed+=("$name")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]} (inputs in $build/findings/)"
  exit 1
fi
echo "== fuzz: no findings"
