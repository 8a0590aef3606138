#!/usr/bin/env bash
# Runs the stand-in's benchmarks against an instance of their own, started and stopped here.
set -uo pipefail
dev="$(cd "$(dirname "$0")/.." && pwd)"
root="$(dirname "$dev")"
export TOBREL_DEVBACKEND_STATE="$root/build/devbackend/bench-state.json"
bash "$root/scripts/devbackend.sh" start --state "$TOBREL_DEVBACKEND_STATE" || exit 1
cd "$dev"
rc=0
node --import tsx bench/uploads.ts || rc=$?
node --import tsx bench/realtime.ts || rc=$?
bash "$root/scripts/devbackend.sh" stop --state "$TOBREL_DEVBACKEND_STATE"
exit $rc
