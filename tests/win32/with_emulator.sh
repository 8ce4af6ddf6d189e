#!/usr/bin/env bash
# Runs a command with tolvex-emulator (the Linux program, on a pseudo-
# terminal) reachable as COM<n> inside the Wine prefix $WINEPREFIX: Wine
# opens COM<n> through the link dosdevices/com<n>, which a prefix made by
# scripts/lib/wine.sh points at <prefix>/tolvex-com<n>; both are linked here.
#   with_emulator.sh EMULATOR COM [emulator options...] -- COMMAND...
# The command sees TOLVEX_TEST_COM=<n>. The link is removed afterwards.
set -euo pipefail
emulator=$1 com=$2
shift 2
emu_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do emu_args+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
: "${WINEPREFIX:?set WINEPREFIX to the Wine prefix the command runs in}"
[ -d "$WINEPREFIX/dosdevices" ] || { echo "no Wine prefix at $WINEPREFIX" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvex-wine-com.XXXXXX")
link="$WINEPREFIX/dosdevices/com$com"
fixed="$WINEPREFIX/tolvex-com$com"
emu_pid=
cleanup() {
  [ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null && wait "$emu_pid" 2>/dev/null
  rm -f "$link" "$fixed"
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/ports"
"$emulator" --com 1 --ports-dir "$work/ports" "${emu_args[@]}" </dev/null >"$work/emulator.log" 2>&1 &
emu_pid=$!
for _ in $(seq 100); do
  [ -L "$work/ports/COM1" ] && break
  kill -0 "$emu_pid" 2>/dev/null || { cat "$work/emulator.log" >&2; exit 1; }
  sleep 0.05
done
pty=$(readlink "$work/ports/COM1") || { echo "the emulator linked no COM1" >&2; exit 1; }
ln -sfn "$pty" "$fixed"
ln -sfn "$pty" "$link"
TOLVEX_TEST_COM=$com "$@"
