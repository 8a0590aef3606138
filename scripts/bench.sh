#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them all (or those named as arguments), then the
# stand-in's object-store benchmark and the start-up benchmark of the real executable.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
cmake --preset release -S "$root" >/dev/null
cmake --build "$root/build/release" -j 8 --target benches
startup=0
if [ $# -eq 0 ]; then
  set -- $(find "$root/build/release/bench" -type f -name 'bench_*' -perm -u+x | sort)
  startup=1
fi
for b in "$@"; do
  echo "== $(basename "$b")"
  case "$(basename "$b")" in
    # The whole sync takes its session from the secret store.
    bench_cloud_full_sync) bash "$root/scripts/with-keyring.sh" "$b" ;;
    *) "$b" ;;
  esac
done
if [ "$startup" = 1 ]; then
  echo "== devbackend/bench/run.sh"
  bash "$root/devbackend/bench/run.sh"
fi
if [ "$startup" = 1 ] && [ -x "$root/build/release/src/app/tobrel" ]; then
  echo "== startup_bench.py"
  # Against the same shell without the application's start-up work, WebKit's own floor and
  # React's own floor on this machine.
  floor="$root/build/release/bench/shell/webkit_floor"
  react_floor="$(python3 "$root/bench/shell/react_floor.py" "$floor" "$root/build/release/bench/shell/react_floor")"
  python3 "$root/bench/shell/startup_bench.py" "$root/build/release/src/app/tobrel" 10 \
    "$root/build/release/tests/e2e/tobrel_e2e_host" "$floor" "$react_floor"
fi
