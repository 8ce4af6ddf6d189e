#!/usr/bin/env bash
# Runs a command (a Windows test under Wine) with a private PostgreSQL 15
# server on 127.0.0.1: its own folder and a free port, a role "station"
# (password needing percent-encoding in a URL) owning database "site",
# logins over TCP by password. The server runs as the postgres user when
# this runs as root (it refuses root) and is stopped by its pid at the end.
#   with_postgres.sh COMMAND...
# The command sees TOLVEX_PG_PORT, TOLVEX_PG_PASSWORD (as the server knows
# it), TOLVEX_PG_PASSWORD_IN_URL and TOLVEX_PG_CLOSED_PORT (nothing listens
# there). Exit 77 (skipped) where the server's programs are missing.
set -euo pipefail
bindir="${TOLVEX_PG_BINDIR:-/usr/lib/postgresql/15/bin}"
for tool in initdb postgres psql; do
  [ -x "$bindir/$tool" ] || { echo "skipped: no $bindir/$tool (Debian: postgresql-15)"; exit 77; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvex-wine-pg.XXXXXX")
pg_pid=
cleanup() {
  if [ -n "$pg_pid" ]; then
    kill -INT "$pg_pid" 2>/dev/null || true  # the server's fast, clean stop
    wait "$pg_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
as_server=()
if [ "$(id -u)" = 0 ]; then
  id postgres >/dev/null 2>&1 || { echo "skipped: no user postgres to run the server as"; exit 77; }
  chown postgres: "$work"
  # setpriv changes user and then becomes the server itself: its pid is
  # the server's, to stop it by.
  as_server=(setpriv --reuid=postgres --regid=postgres --init-groups)
fi
chmod 700 "$work"
"${as_server[@]}" "$bindir/initdb" -D "$work/data" -U postgres --auth-local=trust \
  --auth-host=scram-sha-256 --no-sync --encoding=UTF8 --locale=C >"$work/initdb.log" 2>&1 || {
  cat "$work/initdb.log" >&2
  exit 1
}
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=$(free_port)
mkdir -m 700 "$work/sock"
[ "$(id -u)" = 0 ] && chown postgres: "$work/sock"
"${as_server[@]}" "$bindir/postgres" -D "$work/data" -p "$port" -k "$work/sock" \
  -c listen_addresses=127.0.0.1 -c ssl=off -c fsync=off </dev/null >"$work/server.log" 2>&1 &
pg_pid=$!
admin() { "$bindir/psql" -h "$work/sock" -p "$port" -U postgres -d postgres -X -q -v ON_ERROR_STOP=1 "$@"; }
for _ in $(seq 300); do
  admin -c 'SELECT 1' >/dev/null 2>&1 && break
  kill -0 "$pg_pid" 2>/dev/null || { echo "the server ended at its start:" >&2; cat "$work/server.log" >&2; exit 1; }
  sleep 0.1
done
export TOLVEX_PG_PORT="$port" TOLVEX_PG_PASSWORD='Door#Code/42' TOLVEX_PG_PASSWORD_IN_URL='Door%23Code%2F42'
admin -c "CREATE ROLE station LOGIN PASSWORD '$TOLVEX_PG_PASSWORD'" -c 'CREATE DATABASE site OWNER station' ||
  { echo "the server took no connections:" >&2; cat "$work/server.log" >&2; exit 1; }
TOLVEX_PG_CLOSED_PORT=$(free_port)
export TOLVEX_PG_CLOSED_PORT
# No password from the user's own files or environment decides a case.
unset PGPASSWORD PGSERVICE PGSERVICEFILE
export PGPASSFILE="$work/no-pgpass"
status=0
"$@" || status=$?
[ "$status" = 0 ] || { echo "the server's log:" >&2; tail -20 "$work/server.log" >&2; }
exit "$status"
