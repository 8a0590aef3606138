#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source file of src/ (findings in the
# project's own headers count too), in parallel, with the compile commands of a configured build.
# Usage: scripts/tidy.sh [build dir, default build/asan] [files...]
# Prints the findings and one summary line; exits non-zero if there is any finding.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${1:-build/asan}"
[ $# -gt 0 ] && shift
clang_tidy="${CLANG_TIDY:-clang-tidy}"
command -v "$clang_tidy" >/dev/null || { echo "tidy: $clang_tidy not found (scripts/install-deps.sh)" >&2; exit 1; }

if [ ! -f "$build/compile_commands.json" ]; then
  # Configuring is enough: no source file of src/ includes a generated header.
  [ "$build" = build/asan ] || { echo "tidy: no $build/compile_commands.json" >&2; exit 1; }
  cmake --preset asan >/dev/null
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if [ $# -gt 0 ]; then
  printf '%s\0' "$@" >"$out/files"
else
  # The files the build compiles, so that each is checked with its own flags.
  python3 - "$build/compile_commands.json" "$root/src/" >"$out/files" <<'EOF'
import json, sys
files = sorted({e["file"] for e in json.load(open(sys.argv[1])) if e["file"].startswith(sys.argv[2])})
sys.stdout.write("".join(f + "\0" for f in files))
EOF
fi
count=$(tr -cd '\0' <"$out/files" | wc -c)

start=$(date +%s)
export clang_tidy build out
# A few files per process; each batch writes its own report so that reports do not interleave.
xargs -0 -r -P "${TOBREL_TIDY_JOBS:-$(nproc)}" -n 2 sh -c \
  'r=$(mktemp "$out/report.XXXXXX"); "$clang_tidy" -p "$build" --quiet "$@" >"$r" 2>"$r.err" || echo "$r" >"$r.failed"' \
  _ <"$out/files"
seconds=$(( $(date +%s) - start ))

findings=$(cat "$out"/report.* 2>/dev/null | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' | sort -u || true)
if [ -n "$findings" ]; then
  for r in "$out"/report.*; do case "$r" in *.err|*.failed) ;; *) cat "$r" ;; esac; done
  echo "tidy: $(echo "$findings" | wc -l) findings in $count files (${seconds}s):"
  echo "$findings" | sed -E 's/.*\[([^]]+)\]$/\1/' | sort | uniq -c | sort -rn
  exit 1
fi
if compgen -G "$out/*.failed" >/dev/null; then # failed with no finding: a file that does not parse, or a broken setup
  cat "$out"/report.*.err >&2
  echo "tidy: clang-tidy failed" >&2
  exit 1
fi
echo "tidy: $count files clean (${seconds}s)"
