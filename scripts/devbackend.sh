#!/usr/bin/env bash
# The stand-in backend for tests: a throw-away PostgreSQL cluster on a Unix socket and the
# service on loopback ports.
#   devbackend.sh start [--state FILE] [--tls]    start, or reuse a live instance (--tls: also HTTPS)
#   devbackend.sh stop [--state FILE]             end exactly this instance's processes
#   devbackend.sh restart-service [--state FILE]  restart the service alone (database kept)
#   devbackend.sh status [--state FILE]           print the state (control token masked)
#   devbackend.sh env [--state FILE] [--tenant]   export lines for a shell
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmd="${1:-}"; [ $# -gt 0 ] && shift
state="$root/build/devbackend/state.json"
want_tenant=0
want_tls=0
while [ $# -gt 0 ]; do
  case "$1" in
    --state) state="$2"; shift 2 ;;
    --tenant) want_tenant=1; shift ;;
    --tls) want_tls=1; shift ;;
    *) echo "devbackend: unknown option $1" >&2; exit 2 ;;
  esac
done
state="$(realpath -m "$state")"
dev="$root/devbackend"

is_root() { [ "$(id -u)" -eq 0 ]; }
# Runs a PostgreSQL program as the postgres user when root (initdb refuses root), else directly.
as_pg() { if is_root; then runuser -u postgres -- "$@"; else "$@"; fi; }

# The state file is written by the service, one "key": value per line, values without quotes inside.
json_field() { # FILE KEY
  sed -n "s/^ *\"$2\": *\"\{0,1\}\([^\",]*\)\"\{0,1\},\{0,1\} *\$/\1/p" "$1"
}

# A pid counts as ours only while its command line still names our run directory.
pid_is_ours() { # PID RUNDIR
  [ -n "$1" ] && [ -r "/proc/$1/cmdline" ] && tr '\0' ' ' <"/proc/$1/cmdline" | grep -qF -- "$2"
}

pg_bindir() {
  local d
  d="$(pg_config --bindir 2>/dev/null || true)"
  if [ -x "$d/initdb" ]; then echo "$d"; return; fi
  for d in /usr/lib/postgresql/*/bin; do
    [ -x "$d/initdb" ] && { echo "$d"; return; }
  done
}

ensure_installed() {
  if [ -z "$(pg_bindir)" ]; then
    echo "devbackend: installing PostgreSQL" >&2
    local sudo=""; is_root || sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends postgresql >&2
  fi
  local stamp="$dev/node_modules/.lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$dev/package-lock.json" "$stamp"; then
    (cd "$dev" && npm ci --no-audit --no-fund --loglevel=error >&2)
    cp "$dev/package-lock.json" "$stamp"
  fi
}

live_state() { # true when the state file names a running service of ours
  [ -f "$state" ] || return 1
  local pid run
  pid="$(json_field "$state" pid 2>/dev/null)" || return 1
  run="$(json_field "$state" runDir 2>/dev/null)" || return 1
  pid_is_ours "$pid" "$run"
}

# The template cluster is built once per schema and copied for every run.
template_dir() {
  local hash
  hash="$(cat "$dev"/platform/*.sql "$root"/supabase/migrations/*.sql | sha256sum | cut -c1-16)"
  echo "$root/build/devbackend/template-$hash"
}

build_template() { # DIR
  local dir="$1" bin tmp sock
  bin="$(pg_bindir)"
  tmp="$(mktemp -d "${TMPDIR:-/tmp}/tobrel-devbackend-template.XXXXXX")"
  sock="$tmp/sock"; mkdir -p "$sock"
  is_root && chown -R postgres: "$tmp"
  as_pg "$bin/initdb" -D "$tmp/data" -U standin -A trust -E UTF8 --locale=C --no-sync >/dev/null
  cat >>"$tmp/data/postgresql.conf" <<'EOF'
listen_addresses = ''
timezone = 'UTC'
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 200
wal_level = logical
EOF
  as_pg "$bin/pg_ctl" -D "$tmp/data" -o "-k $sock" -l "$tmp/template.log" -w start >/dev/null
  local psql=(psql -X -q -v ON_ERROR_STOP=1 -h "$sock" -U standin)
  if ! {
    # As a hosted project is made: the platform first (roles, the auth service's schema and
    # tables, realtime's, default privileges), then the application's migrations in order as the
    # project's own role, which is no superuser; last the stand-in's change feed for the tables
    # the migrations published.
    "${psql[@]}" -d postgres -f "$dev/platform/hosted.sql" \
      -c "create database standin_template owner postgres" -c "create database standin_control" &&
    "${psql[@]}" -d standin_template -f "$dev/platform/database.sql" -f "$dev/platform/auth.sql" &&
    for f in "$root"/supabase/migrations/*.sql; do
      psql -X -q -v ON_ERROR_STOP=1 -h "$sock" -U postgres -d standin_template -f "$f" || exit 1
    done &&
    "${psql[@]}" -d standin_template -f "$dev/platform/changes.sql"
  }; then
    as_pg "$bin/pg_ctl" -D "$tmp/data" -m fast -w stop >/dev/null || true
    cat "$tmp/template.log" >&2; rm -rf "$tmp"; return 1
  fi
  as_pg "$bin/pg_ctl" -D "$tmp/data" -m fast -w stop >/dev/null
  mkdir -p "$(dirname "$dir")"
  rm -rf "$dir.new"; mv "$tmp/data" "$dir.new"; rm -rf "$tmp"
  rm -rf "$dir"; mv "$dir.new" "$dir"
}

# A certificate authority and a loopback server certificate, made per run, for the HTTPS port.
make_tls() { # RUNDIR
  local d="$1/tls"
  mkdir -m 700 "$d"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tobrel stand-in test CA" \
    -keyout "$d/ca.key" -out "$d/ca.pem" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$d/server.key" -out "$d/server.csr" >/dev/null 2>&1
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:*.s3.standin.localhost,DNS:*.api.standin.localhost\nextendedKeyUsage=serverAuth\n' >"$d/ext.cnf"
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial -days 2 \
    -extfile "$d/ext.cnf" -out "$d/server.pem" >/dev/null 2>&1
  rm -f "$d/ca.key" "$d/server.csr" "$d/ext.cnf" "$d/ca.srl"
  chmod 644 "$d/ca.pem"
}

start_service() { # RUNDIR PGPID TOKEN [API_PORT CONTROL_PORT TLS_PORT]
  local run="$1" pgpid="$2" token="$3" api="${4:-0}" ctl="${5:-0}" tls="${6:-}" pid i
  local tls_args=()
  [ -n "$tls" ] && tls_args=(--tls-dir "$run/tls" --tls-port "$tls")
  (
    cd "$dev"
    STANDIN_CONTROL_TOKEN="$token" exec setsid node --import tsx src/main.ts \
      --run-dir "$run" --state "$state" --pg-pid "$pgpid" --api-port "$api" --control-port "$ctl" "${tls_args[@]}" \
      </dev/null >>"$run/service.log" 2>&1
  ) &
  pid=$!
  for i in $(seq 1 300); do
    if [ -f "$state" ] && [ "$(json_field "$state" pid 2>/dev/null)" = "$pid" ]; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "devbackend: the service did not come up; its log:" >&2
  tail -n 40 "$run/service.log" >&2
  kill "$pid" 2>/dev/null || true
  return 1
}

stop_service() { # PID RUNDIR
  local pid="$1" run="$2" i
  pid_is_ours "$pid" "$run" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 1 100); do pid_is_ours "$pid" "$run" || return 0; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null || true
  for i in $(seq 1 40); do pid_is_ours "$pid" "$run" || return 0; sleep 0.05; done
}

stop_pg() { # RUNDIR
  local run="$1" bin
  bin="$(pg_bindir)"
  [ -f "$run/pg/postmaster.pid" ] || return 0
  as_pg "$bin/pg_ctl" -D "$run/pg" -m fast -w -t 30 stop >/dev/null 2>&1 || true
}

do_stop() {
  [ -f "$state" ] || return 0
  local pid run
  pid="$(json_field "$state" pid 2>/dev/null || true)"
  run="$(json_field "$state" runDir 2>/dev/null || true)"
  if [ -n "$run" ]; then
    stop_service "$pid" "$run"
    stop_pg "$run"
    case "$run" in
      */tobrel-devbackend.*) rm -rf -- "$run" ;;
    esac
  fi
  rm -f -- "$state"
}

do_start() {
  if live_state; then
    echo "devbackend: reusing $(json_field "$state" apiUrl) (state $state)"
    return 0
  fi
  do_stop # a stale state file: clear what is left of it
  ensure_installed
  local tpl bin run token pgpid t0
  t0=$(date +%s.%N)
  tpl="$(template_dir)"
  if [ ! -f "$tpl/PG_VERSION" ]; then
    echo "devbackend: building the template cluster" >&2
    build_template "$tpl"
  fi
  bin="$(pg_bindir)"
  run="$(mktemp -d "${TMPDIR:-/tmp}/tobrel-devbackend.XXXXXX")"
  chmod 755 "$run"
  cp -a "$tpl" "$run/pg"
  mkdir -p "$run/objects"
  is_root && chown postgres: "$run" "$run/pg"
  chmod 700 "$run/pg"
  if ! as_pg "$bin/pg_ctl" -D "$run/pg" -o "-k $run -c listen_addresses=''" -l "$run/pg.log" -w -t 30 start >/dev/null; then
    echo "devbackend: PostgreSQL did not start:" >&2; tail -n 20 "$run/pg.log" >&2
    rm -rf "$run"; return 1
  fi
  pgpid="$(head -n1 "$run/pg/postmaster.pid")"
  token="$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  mkdir -p "$(dirname "$state")"
  local tls=""
  if [ "$want_tls" = 1 ]; then make_tls "$run"; tls=0; fi
  if ! start_service "$run" "$pgpid" "$token" 0 0 "$tls"; then
    stop_pg "$run"; rm -rf "$run"; return 1
  fi
  chmod 600 "$state"
  echo "devbackend: started $(json_field "$state" apiUrl) in $(awk "BEGIN{printf \"%.2f\", $(date +%s.%N)-$t0}") s (state $state)"
}

do_restart_service() {
  live_state || { echo "devbackend: not running (state $state)" >&2; return 1; }
  local pid run pgpid token api ctl tls
  pid="$(json_field "$state" pid)"; run="$(json_field "$state" runDir)"; pgpid="$(json_field "$state" pgPid)"
  token="$(json_field "$state" controlToken)"
  api="$(json_field "$state" apiUrl)"; api="${api##*:}"
  ctl="$(json_field "$state" controlUrl)"; ctl="${ctl##*:}"
  tls="$(json_field "$state" tlsUrl)"; [ -n "$tls" ] && tls="${tls##*:}"
  stop_service "$pid" "$run"
  start_service "$run" "$pgpid" "$token" "$api" "$ctl" "$tls"
  echo "devbackend: service restarted on $(json_field "$state" apiUrl)"
}

case "$cmd" in
  start) do_start ;;
  stop) do_stop ;;
  restart-service) do_restart_service ;;
  status)
    if live_state; then
      python3 -c 'import json,sys;d=json.load(open(sys.argv[1]));d["controlToken"]="(set, %d characters)"%len(d["controlToken"]);print(json.dumps(d,indent=2))' "$state"
    else
      echo "devbackend: not running (state $state)"; exit 1
    fi ;;
  env)
    live_state || { echo "devbackend: not running (state $state)" >&2; exit 1; }
    echo "export TOBREL_DEVBACKEND_STATE='$state'"
    echo "export no_proxy='127.0.0.1,localhost,.localhost'"
    if [ "$want_tenant" = 1 ]; then
      python3 - "$state" <<'EOF'
import json, sys, urllib.request
s = json.load(open(sys.argv[1]))
req = urllib.request.Request(s["controlUrl"] + "/__standin/tenants", data=b"{}", method="POST",
                             headers={"Authorization": "Bearer " + s["controlToken"], "Content-Type": "application/json"})
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))  # loopback: never a proxy
t = json.load(opener.open(req, timeout=30))
print("export TOBREL_SUPABASE_URL='%s'" % t["url"])
print("export TOBREL_SUPABASE_ANON_KEY='%s'" % t["anonKey"])
print("export TOBREL_FRONTEND_URL='%s'" % t["frontendUrl"])
EOF
    fi ;;
  *) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
