#!/usr/bin/env bash
# Builds the application (release) and starts it on the local data directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/ui.sh" build
cmake --preset release -S "$root" >/dev/null
cmake --build "$root/build/release" --target tobrel
exec "$root/build/release/src/app/tobrel" "$@"
