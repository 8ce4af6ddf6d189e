#!/usr/bin/env bash
# tolvex.exe under Wine with its vault on a real PostgreSQL server, as a
# Windows station of a shared vault (run through with_postgres.sh and
# with_emulator.sh): a fleet backup of the emulated reader into the
# server's vault, then `vault list` naming the reader and the station; the
# password in the URL shown nowhere; a wrong password refused and named
# before any reader is touched; the server's address with nothing behind
# it named as such.
#   with_postgres.sh with_emulator.sh EMULATOR COM [options] -- \
#     tolvex_postgres_wine.sh TOLVEX_EXE
# Runs in the Wine prefix $WINEPREFIX.
set -euo pipefail
tolvex=$1
com=${TOLVEX_TEST_COM:?run through tests/win32/with_emulator.sh}
port=${TOLVEX_PG_PORT:?run through tests/win32/with_postgres.sh}
: "${WINEPREFIX:?set WINEPREFIX to the Wine prefix the command runs in}"
settings=19200,n,8,1  # parity aside: Wine on a pseudo-terminal keeps none

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvex-wine-pgcli.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
no_password() {  # what the user saw
  if grep -qF -e "$TOLVEX_PG_PASSWORD" -e "$TOLVEX_PG_PASSWORD_IN_URL" <<<"$1"; then
    fail "the password is shown: $1"
  fi
}
url="postgresql://station:$TOLVEX_PG_PASSWORD_IN_URL@127.0.0.1:$port/site"
inventory="$work/doors.toml"
printf '[[reader]]\nname = "door-%s"\nport = "COM%s"\nsettings = "%s"\n' \
  "$com" "$com" "$settings" >"$inventory"
inventory_win=$(winepath -w "$inventory" 2>/dev/null)

status=0
out=$(wine "$tolvex" fleet backup -i "$inventory_win" --vault "$url" --fingers 1-3 \
  --station win-east 2>&1) || status=$?
[ "$status" = 0 ] || fail "tolvex.exe fleet backup into PostgreSQL: exit $status: $out"
no_password "$out"

out=$(wine "$tolvex" vault list --vault "$url" --json 2>&1) || fail "tolvex.exe vault list: $out"
no_password "$out"
grep -q '1234ABCD' <<<"$out" || fail "vault list does not show the reader's serial: $out"
grep -q 'win-east' <<<"$out" || fail "vault list does not name the station win-east: $out"

# A refused login: exit 2 before the run, named, the password not shown.
status=0
out=$(wine "$tolvex" fleet backup -i "$inventory_win" \
  --vault "postgresql://station:Wrong%23Code@127.0.0.1:$port/site" --fingers 1 2>&1) || status=$?
[ "$status" = 2 ] || fail "a wrong password: exit $status, not 2: $out"
grep -q "refused the login" <<<"$out" || fail "a wrong password is not named: $out"
grep -qF "Wrong" <<<"$out" && fail "the wrong password is shown: $out"

# Nothing listening at the address: named at once, exit 2.
status=0
out=$(timeout 60 wine "$tolvex" vault list \
  --vault "postgresql://station@127.0.0.1:$TOLVEX_PG_CLOSED_PORT/site" 2>&1) || status=$?
[ "$status" = 2 ] || fail "a closed port: exit $status, not 2: $out"
grep -q "cannot reach the vault's server" <<<"$out" || fail "a closed port is not named: $out"
echo "passed: tolvex.exe on a PostgreSQL vault (backup, list, refusals)"
