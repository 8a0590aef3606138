#!/usr/bin/env bash
# Installs the front end's npm packages from the lock file when they are missing or stale, then
# runs the given npm script (build or test).
# `build` is skipped when ui/dist was built from the same files as now: the test command, the
# release build and the sanitizer build each ask for it, and one build serves them all.
set -euo pipefail
cd "$(dirname "$0")/../ui"
# The C++ builds start beside the front end's tests: one installer and one build at a time.
exec 9<package.json
flock 9
stamp=node_modules/.lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
if [ "${1:-}" = build ] && [ $# -eq 1 ]; then
  # Everything the type check and the bundle read: ui/ itself and the files it imports from
  # outside it (the shared fixtures, the stand-in's test helpers), and the node that runs them.
  inputs=$( { node --version
    find . ../tests/fixtures ../devbackend \( -name node_modules -o -path ./dist \) -prune -o -type f -print0 |
      LC_ALL=C sort -z | xargs -0 sha1sum; } | sha1sum | cut -d' ' -f1)
  built=node_modules/.build-inputs
  if [ -f dist/index.html ] && [ "$(cat "$built" 2>/dev/null)" = "$inputs" ]; then
    echo "front end: dist/ is current (built from these files)"
    exit 0
  fi
  rm -f "$built"
  npm run --silent build
  echo "$inputs" >"$built"
  exit 0
fi
exec 9<&-
npm run --silent "$@"
