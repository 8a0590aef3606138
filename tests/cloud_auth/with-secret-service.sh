#!/usr/bin/env bash
# Runs a command on a private D-Bus session whose secret service is the tests' own stand-in
# (secret_service_standin.py), for the cases that need a service with delays and refusals.
#   with-secret-service.sh COMMAND [ARG...]
set -uo pipefail
if [ -z "${TOBREL_SECRET_STANDIN_INNER:-}" ]; then
  TOBREL_SECRET_STANDIN_INNER=1 exec dbus-run-session -- bash "$0" "$@"
fi
unset TOBREL_SECRET_STANDIN_INNER
coproc SERVICE { exec /usr/bin/python3 "$(dirname "$0")/secret_service_standin.py"; }
service_pid=$SERVICE_PID
if ! read -r -t 30 ready <&"${SERVICE[0]}" || [ "$ready" != ready ]; then
  echo "the stand-in secret service did not start" >&2
  kill "$service_pid" 2>/dev/null
  exit 1
fi
rc=0
"$@" || rc=$?
kill "$service_pid" 2>/dev/null
wait "$service_pid" 2>/dev/null
exit $rc
