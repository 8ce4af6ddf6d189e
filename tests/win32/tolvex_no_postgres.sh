#!/usr/bin/env bash
# tolvex.exe of a build without libpq (TOLVEX_WINDOWS_POSTGRES leaves its
# target out) under Wine: a postgresql:// vault is refused with "this build
# has no PostgreSQL support", exit 2, the URL's password not shown, and no
# file of that name made.
#   tolvex_no_postgres.sh TOLVEX_EXE
set -euo pipefail
tolvex=$(realpath "$1")
: "${WINEPREFIX:?set WINEPREFIX to the Wine prefix the command runs in}"
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvex-wine-nopg.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
for url in "postgresql://station:Se%23cret@127.0.0.1:5432/site" "POSTGRES://station:Se%23cret@db/site"; do
  status=0
  out=$(cd "$work" && wine "$tolvex" vault list --vault "$url" 2>&1) || status=$?
  [ "$status" = 2 ] || fail "$url: exit $status, not 2: $out"
  grep -q "this build has no PostgreSQL support" <<<"$out" || fail "$url: $out"
  grep -q "Se%23cret\|Se#cret" <<<"$out" && fail "the password is shown: $out"
  [ -z "$(ls -A "$work")" ] || fail "$url made files: $(ls -A "$work")"
done
echo "passed: tolvex.exe without libpq says so"
