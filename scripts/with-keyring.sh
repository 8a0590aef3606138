#!/usr/bin/env bash
# Runs a command with a private D-Bus session and an unlocked gnome-keyring secret service, in a
# temporary HOME, so tests of the secret store use the real service without touching the user's.
#   with-keyring.sh COMMAND [ARG...]
set -euo pipefail
if [ -z "${TOBREL_KEYRING_INNER:-}" ]; then
  home="$(mktemp -d "${TMPDIR:-/tmp}/tobrel-keyring.XXXXXX")"
  trap 'rm -rf -- "$home"' EXIT
  mkdir -m 700 "$home/run"
  rc=0
  HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    TOBREL_KEYRING_INNER=1 dbus-run-session -- bash "$0" "$@" || rc=$?
  exit $rc
fi
unset TOBREL_KEYRING_INNER
# A fresh password per run: the keyring lives only as long as this session.
password="$(head -c 18 /dev/urandom | base64)"
eval "$(printf '%s' "$password" | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
unset password
export GNOME_KEYRING_CONTROL
"$@"
