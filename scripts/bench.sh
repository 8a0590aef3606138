#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them all (or those named as arguments).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
cmake --preset release -S "$root" >/dev/null
cmake --build "$root/build/release"
if [ $# -eq 0 ]; then
  set -- $(find "$root/build/release/bench" -type f -name 'bench_*' -perm -u+x | sort)
fi
for b in "$@"; do echo "== $(basename "$b")"; "$b"; done
