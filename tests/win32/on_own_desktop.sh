#!/usr/bin/env bash
# Runs a command (a Wine program) on this run's X server. Wine keeps one
# desktop per prefix while any of its programs or its wineserver lives, and
# the display that desktop opened with is the one every later window gets:
# a desktop left by a display-less run (tolvex.exe, the serial suites) makes
# the next window open nowhere. So wait for the prefix to go idle first, and
# end it if it does not.
#   on_own_desktop.sh COMMAND [ARG...]   (WINEPREFIX names the prefix)
set -euo pipefail
: "${WINEPREFIX:?set WINEPREFIX to the Wine prefix the command runs in}"
: "${DISPLAY:?run under an X server (xvfb-run)}"
timeout 20 wineserver -w || wineserver -k || true
exec "$@"
