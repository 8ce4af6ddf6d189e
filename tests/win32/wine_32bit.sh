#!/bin/sh
# Runs a 32-bit Windows program under Wine in $WINEPREFIX, which must be a
# 32-bit prefix (scripts/lib/wine.sh: wine_prefix_new DIR win32). Wine
# without its 32-bit side exits 0 without running a 32-bit program, which
# would count as a pass; a win32 prefix can only have been made by a Wine
# that runs them, so anything else is refused.
#   wine_32bit.sh PROGRAM.exe [ARG...]
set -eu
: "${WINEPREFIX:?set WINEPREFIX to a 32-bit Wine prefix}"
if ! grep -qs '^#arch=win32' "$WINEPREFIX/system.reg"; then
  echo "$WINEPREFIX is no 32-bit Wine prefix: a 32-bit program is not run here" >&2
  exit 1
fi
exec wine "$@"
