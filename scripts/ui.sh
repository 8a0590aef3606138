#!/usr/bin/env bash
# Installs the front end's npm packages from the lock file when they are missing or stale, then
# runs the given npm script (build or test).
set -euo pipefail
cd "$(dirname "$0")/../ui"
stamp=node_modules/.lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
npm run --silent "$@"
