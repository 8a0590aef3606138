#!/usr/bin/env bash
# Runs the stand-in's own tests against an instance of their own, started and stopped here.
# Arguments are passed to `node --test` (for example reporters).
set -uo pipefail
dev="$(cd "$(dirname "$0")/.." && pwd)"
root="$(dirname "$dev")"
export TOBREL_DEVBACKEND_STATE="$root/build/devbackend/node-test-state.json"
bash "$root/scripts/devbackend.sh" start --state "$TOBREL_DEVBACKEND_STATE" || exit 1
# The realtime tests speak through the realtime client the front end pins.
[ -d "$root/ui/node_modules/@supabase/realtime-js" ] || (cd "$root/ui" && npm ci --no-audit --no-fund >/dev/null) || exit 1
cd "$dev"
rc=0
node --import tsx --test --test-concurrency=4 "$@" test/*.test.ts || rc=$?
bash "$root/scripts/devbackend.sh" stop --state "$TOBREL_DEVBACKEND_STATE"
exit $rc
