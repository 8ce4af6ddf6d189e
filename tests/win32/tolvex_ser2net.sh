#!/usr/bin/env bash
# tolvex.exe under Wine against ser2net on 127.0.0.1 (RFC 2217) in front of
# tolvex-emulator: info and a template read through --device URL, then the
# same reader as COM5 named by a URL file in the user's ports folder
# (%LOCALAPPDATA%\Tolvex\ports\COM5-url.txt), which `tolvex ports` lists
# with its URL. A closed port is told as refused at once, and a name whose
# first address refuses (localhost: ::1, where nothing listens) is reached
# on the next one.
#   tolvex_ser2net.sh EMULATOR TOLVEX_EXE
# Runs in the Wine prefix $WINEPREFIX; stops what it started by pid.
set -euo pipefail
emulator=$1 tolvex=$2
ser2net=/usr/sbin/ser2net
[ -x "$ser2net" ] || { echo "skipped: ser2net is not installed"; exit 77; }
: "${WINEPREFIX:?set WINEPREFIX to the Wine prefix the command runs in}"

source "$(dirname "$0")/ser2net_world.sh"
world_begin net
fail() { echo "FAILED: $*" >&2; exit 1; }

start_emulator "$emulator" 11

port=$(free_port)
cat >"$work/ser2net.yaml" <<YAML
connection: &reader
  accepter: telnet(rfc2217),tcp,127.0.0.1,$port
  connector: serialdev,$pty,19200e81,local
  options:
    kickolduser: true
YAML
start_ser2net "$port"

url="rfc2217://127.0.0.1:$port"
out=$(wine "$tolvex" info --device "$url" --settings 115200,e,8,1 --json 2>&1) ||
  fail "tolvex.exe info --device $url: $out"
grep -q '"serial":"1234ABCD"' <<<"$out" || fail "info through ser2net: $out"
grep -q 'I00B yes baud=115200' "$work/trace" || fail "the reader heard no probe at 115200"
out=$(wine "$tolvex" template get 3 --device "$url" --settings 115200,e,8,1 2>&1) ||
  fail "tolvex.exe template get through ser2net: $out"

# Winsock tells a failed connect only among the exceptions: unwatched, a
# refusal waited out the whole connect time as "no answer".
closed=$(free_port)
status=0
out=$(wine "$tolvex" info --device "tcp://127.0.0.1:$closed" --settings 115200,e,8,1 2>&1) || status=$?
[ "$status" = 3 ] || fail "a closed port: exit $status, not 3: $out"
grep -q "cannot connect to 127.0.0.1:$closed: connection refused" <<<"$out" ||
  fail "a closed port is not told as refused: $out"
out=$(wine "$tolvex" info --device "rfc2217://localhost:$port" --settings 115200,e,8,1 --json 2>&1) ||
  fail "tolvex.exe info --device rfc2217://localhost:$port: $out"
grep -q '"serial":"1234ABCD"' <<<"$out" || fail "info through localhost: $out"

local_app=$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
folder=$(winepath -u "$local_app\\Tolvex\\ports" 2>/dev/null)
mkdir -p "$folder"
url_file="$folder/COM5-url.txt"
echo "$url" >"$url_file"
out=$(wine "$tolvex" ports 2>&1) || fail "tolvex.exe ports: $out"
grep -q "COM5 .*-> $url" <<<"$out" || fail "tolvex.exe ports does not list COM5 -> $url: $out"
out=$(wine "$tolvex" info --com 5 --settings 115200,e,8,1 --json 2>&1) ||
  fail "tolvex.exe info --com 5 (a URL file): $out"
grep -q '"port":"COM5"' <<<"$out" || fail "info on COM5: $out"
echo "passed: tolvex.exe through ser2net, by URL and by a COM5 URL file"
