#!/usr/bin/env bash
# Checks that every tracked C++ file (src, tests, bench, fuzz) is as .clang-format lays it out.
# Changes nothing; lists each file that differs and exits non-zero if any does.
# To fix: the same files through `clang-format -i`.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
clang_format="${CLANG_FORMAT:-clang-format}"
command -v "$clang_format" >/dev/null || { echo "format-check: $clang_format not found (scripts/install-deps.sh)" >&2; exit 1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
git ls-files -z -- 'src/*' 'tests/*' 'bench/*' 'fuzz/*' | grep -zE '\.(cpp|cc|c|h|hpp)$' >"$out/files" || true
count=$(tr -cd '\0' <"$out/files" | wc -c)
# Batches of files per process (its start-up is most of the cost); each batch writes its own
# report so that parallel reports do not interleave.
export clang_format out
xargs -0 -r -P "$(nproc)" -n 24 sh -c \
  'r=$(mktemp "$out/report.XXXXXX"); "$clang_format" --dry-run --Werror --style=file "$@" 2>"$r" || echo "$r" >>"$r.failed"' \
  _ <"$out/files"
bad=$(cat "$out"/report.* 2>/dev/null | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$bad" ]; then
  echo "$bad" | sed 's/^/  /'
  echo "format-check: $(echo "$bad" | wc -l) of $count files differ from .clang-format"
  exit 1
fi
if compgen -G "$out/*.failed" >/dev/null; then # failed without naming a file: a broken config or tool
  cat "$out"/report.* >&2
  echo "format-check: clang-format failed" >&2
  exit 1
fi
echo "format-check: $count files formatted"
