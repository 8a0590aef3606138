#!/usr/bin/env bash
# Runs every libFuzzer target of the fuzz build briefly over its seed corpus.
# Prints "fuzz: N passed, N failed" and exits non-zero when a target found a crash.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
seconds="${TOBREL_FUZZ_SECONDS:-10}"
# A fixed seed keeps the test command repeatable; set TOBREL_FUZZ_SEED=0 for a random one.
seed="${TOBREL_FUZZ_SEED:-1}"
passed=0 failed=0
mapfile -t targets < <(find "$build/fuzz" -type f -name 'fuzz_*' -perm -u+x 2>/dev/null | sort)
run_one() { # one target over its corpus; leaves "ok" or "failed" in its .result file
  local t="$1" name corpus seeder
  name=$(basename "$t")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeder="$(dirname "$t")/seed_${name#fuzz_}"
  [ -x "$seeder" ] && "$seeder" "$corpus" >/dev/null
  if "$t" -seed="$seed" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
       -artifact_prefix="$build/crash-$name-" "$corpus" >"$build/$name.log" 2>&1; then
    echo ok >"$build/$name.result"
  else
    echo failed >"$build/$name.result"
  fi
}
# Each target is single-threaded and time-boxed, so they run side by side, a processor each.
parallel="${TOBREL_FUZZ_JOBS:-$(nproc)}"
running=0
for t in "${targets[@]}"; do
  rm -f "$build/$(basename "$t").result"
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
for t in "${targets[@]}"; do
  name=$(basename "$t")
  if [ "$(cat "$build/$name.result" 2>/dev/null)" = ok ]; then
    passed=$((passed + 1))
    echo "fuzz $name: ok"
  else
    failed=$((failed + 1))
    echo "fuzz $name: FAILED (see $build/$name.log)"
    tail -40 "$build/$name.log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
