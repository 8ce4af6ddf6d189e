#!/usr/bin/env bash
# tolvex.exe under Wine against ser2net's TLS layer on 127.0.0.1 in front of
# tolvex-emulator, with certificates made for the run by openssl: info over
# rfc2217s:// and tcps:// with the CA given as a Windows path, by the pin
# alone, with a client certificate, through a COM5 URL file; and each kind
# of refused server with its reason and exit status 3.
#   tolvex_tls_ser2net.sh EMULATOR TOLVEX_EXE
# Runs in the Wine prefix $WINEPREFIX; stops what it started by pid.
set -euo pipefail
emulator=$1 tolvex=$2
here=$(cd "$(dirname "$0")" && pwd)
ser2net=/usr/sbin/ser2net
[ -x "$ser2net" ] || { echo "skipped: ser2net is not installed"; exit 77; }
command -v openssl >/dev/null || { echo "skipped: openssl is not installed"; exit 77; }
: "${WINEPREFIX:?set WINEPREFIX to the Wine prefix the command runs in}"

source "$here/ser2net_world.sh"
world_begin tls
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

mkdir -p "$work/certs"
"$here/../net/make_test_certs.sh" "$work/certs"
certs=$work/certs
start_emulator "$emulator" 5

declare -A port
# name: telnet-or-raw, certificate, client certificates wanted
endpoints=("reader telnet good.pem no" "raw raw good.pem no" "expired raw expired.pem no"
  "other raw other.pem no" "stranger raw stranger.pem no" "auth telnet good.pem yes")
for e in "${endpoints[@]}"; do
  read -r name kind cert auth <<<"$e"
  port[$name]=$(free_port)
  layers=""
  [ "$kind" = telnet ] && layers="telnet(rfc2217),"
  extra=""
  [ "$auth" = yes ] && extra=",clientauth"
  cat >>"$work/ser2net.yaml" <<YAML
connection: &$name
  accepter: ${layers}ssl(key=$certs/server.key,cert=$certs/$cert$extra),tcp,127.0.0.1,${port[$name]}
  connector: serialdev,$pty,19200e81,local
  options:
    kickolduser: true
    chardelay: false
    authdir: $certs/auth
YAML
done
start_ser2net "${port[auth]}"

# Paths as a Windows user writes them: Z:\tmp\...\ca.pem.
win() { winepath -w "$1" 2>/dev/null; }
ca=$(win "$certs/ca.pem")
pin=$(cat "$certs/good.pin")
info() { wine "$tolvex" info --device "$1" --settings 19200,e,8,1 --json 2>&1; }

taken() { # url what
  local out
  if out=$(info "$1") && grep -q '"serial":"1234ABCD"' <<<"$out"; then
    echo "ok: $2"
  else
    fail "$2: $out"
  fi
}
refused() { # url reason
  local out code=0
  out=$(info "$1") || code=$?
  if [ "$code" = 3 ] && grep -qF "$2" <<<"$out"; then
    echo "ok: refused, $2"
  else
    fail "expected exit 3 and \"$2\", got $code: $out"
  fi
}

taken "rfc2217s://localhost:${port[reader]}?ca=$ca" "rfc2217s:// with the CA by name"
taken "rfc2217s://127.0.0.1:${port[reader]}?ca=$ca" "rfc2217s:// with the CA by address"
taken "tcps://localhost:${port[raw]}?ca=$ca" "tcps://"
taken "tcps://localhost:${port[stranger]}?pin=$pin" "the pin alone, unknown issuer"
taken "rfc2217s://localhost:${port[auth]}?ca=$ca&cert=$(win "$certs/client.pem")&key=$(win "$certs/client.key")" \
  "a client certificate"
refused "tcps://localhost:${port[expired]}?ca=$ca" "certificate of localhost:${port[expired]} has expired"
refused "tcps://localhost:${port[other]}?ca=$ca" "certificate is for door-server, not localhost"
refused "tcps://127.0.0.1:${port[other]}?ca=$ca" "certificate is for door-server, not 127.0.0.1"
refused "tcps://localhost:${port[stranger]}?ca=$ca" \
  "certificate of localhost:${port[stranger]} is not trusted (unknown issuer"
refused "rfc2217s://localhost:${port[reader]}" \
  "certificate of localhost:${port[reader]} is not trusted (unknown issuer); give ?ca=FILE or ?pin="
refused "tcps://localhost:${port[raw]}?pin=sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=" \
  "public key of localhost:${port[raw]} does not match the pin"
# Wine's SChannel never tells that a server asked for a client certificate
# (Windows' own says SEC_I_INCOMPLETE_CREDENTIALS): under Wine the server's
# closing the connection is what can be told, still exit status 3.
refused "rfc2217s://localhost:${port[auth]}?ca=$ca" "localhost:${port[auth]}"

# The same reader as COM5, named by a URL file in the user's ports folder.
local_app=$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
folder=$(winepath -u "$local_app\\Tolvex\\ports" 2>/dev/null)
mkdir -p "$folder"
url_file="$folder/COM5-url.txt"
echo "rfc2217s://localhost:${port[reader]}?ca=$ca" >"$url_file"
if out=$(wine "$tolvex" info --com 5 --settings 19200,e,8,1 --json 2>&1) &&
  grep -q '"port":"COM5"' <<<"$out"; then
  echo "ok: COM5 by a URL file"
else
  fail "info --com 5 (a URL file naming rfc2217s://): $out"
fi

[ "$failures" = 0 ] || { echo "$failures failed" >&2; exit 1; }
echo "passed: tolvex.exe over TLS through ser2net"
