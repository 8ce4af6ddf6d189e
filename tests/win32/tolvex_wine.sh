#!/usr/bin/env bash
# tolvex.exe under Wine against tolvex-emulator as COM$TOLVEX_TEST_COM (run
# through with_emulator.sh): a scan that finds the reader, a backup of two
# fingers into a file, the same encrypted for Linux's age and age's file
# restored, and Ctrl-C (SIGINT, which Wine hands to the console
# control handler) stopping a long backup: exit 130, the earlier file left as
# it was, the port free again.
#   with_emulator.sh EMULATOR COM [options] -- tolvex_wine.sh TOLVEX_EXE
# Runs in the Wine prefix $WINEPREFIX; stops what it started by pid.
set -euo pipefail
tolvex=$1
com=${TOLVEX_TEST_COM:?run through tests/win32/with_emulator.sh}
: "${WINEPREFIX:?set WINEPREFIX to the Wine prefix the command runs in}"
settings=19200,n,8,1  # parity aside: Wine on a pseudo-terminal keeps none

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvex-wine-cli.XXXXXX")
run_pid=
cleanup() {
  if [ -n "$run_pid" ]; then
    kill "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
win() { winepath -w "$1" 2>/dev/null; }

out=$(wine "$tolvex" scan --com "$com" --json 2>&1) || fail "tolvex.exe scan --com $com: $out"
grep -q "\"port\":\"COM$com\"" <<<"$out" || fail "scan did not name COM$com: $out"
grep -q "\"settings\":\"$settings\"" <<<"$out" || fail "scan did not find $settings: $out"

backup="$work/b.jsonl"
out=$(wine "$tolvex" backup -o "$(win "$backup")" --fingers 1-2 --com "$com" \
  --settings "$settings" 2>&1) || fail "tolvex.exe backup: $out"
[ "$(grep -c '"type":"finger"' "$backup")" = 2 ] || fail "the backup holds not two records: $(cat "$backup")"
grep -q '"type":"header"' "$backup" || fail "the backup has no header"

# Encrypted both ways with Linux's age: ours opened by age -d, age's
# restored by us and read back.
key="$work/key.txt"
age-keygen -o "$key" 2>/dev/null || fail "age-keygen (Debian's age) is missing"
recipient=$(age-keygen -y "$key")
sealed="$work/b.age"
out=$(wine "$tolvex" backup -o "$(win "$sealed")" --fingers 1-2 --recipient "$recipient" \
  --com "$com" --settings "$settings" 2>&1) || fail "tolvex.exe backup --recipient: $out"
grep -q '"type":"finger"' "$sealed" && fail "the encrypted backup holds a record in the clear"
[ "$(age -d -i "$key" "$sealed" | grep -c '"type":"finger"')" = 2 ] ||
  fail "age -d did not find two records in tolvex.exe's encrypted backup"
age -r "$recipient" -o "$work/theirs.age" "$backup" || fail "age -r"
out=$(wine "$tolvex" restore "$(win "$work/theirs.age")" --identity "$(win "$key")" --verify \
  --com "$com" --settings "$settings" 2>&1) || fail "tolvex.exe restore of age -r's file: $out"
grep -q "2 of 2 records written, 2 verified" <<<"$out" || fail "restore said: $out"
# The same through standard output and input, where a console program's
# text mode would turn the binary file's line feeds into CR LF.
wine "$tolvex" backup -o - --fingers 1-2 --recipient "$recipient" --com "$com" \
  --settings "$settings" >"$work/piped.age" 2>"$work/piped.err" ||
  fail "tolvex.exe backup -o - --recipient: $(cat "$work/piped.err")"
[ "$(age -d -i "$key" "$work/piped.age" | grep -c '"type":"finger"')" = 2 ] ||
  fail "age -d did not open the encrypted backup tolvex.exe wrote to standard output"
out=$(wine "$tolvex" restore - --identity "$(win "$key")" --verify --com "$com" \
  --settings "$settings" <"$work/theirs.age" 2>&1) || fail "tolvex.exe restore - of age's file: $out"
grep -q "2 of 2 records written, 2 verified" <<<"$out" || fail "restore - said: $out"

# Ctrl-C once the first finger is in: the run stops, the earlier file stays.
stopped="$work/stopped.jsonl"
echo earlier >"$stopped"
wine "$tolvex" backup -o "$(win "$stopped")" --com "$com" --settings "$settings" --json \
  </dev/null >"$work/run.out" 2>"$work/run.err" &
run_pid=$!
for _ in $(seq 200); do
  grep -q '"finger"' "$work/run.out" 2>/dev/null && break
  kill -0 "$run_pid" 2>/dev/null || fail "the backup ended early: $(cat "$work/run.err")"
  sleep 0.05
done
grep -q '"finger"' "$work/run.out" || fail "no finger came in 10 s: $(cat "$work/run.err")"
kill -INT "$run_pid"
code=0
wait "$run_pid" || code=$?
run_pid=
[ "$code" = 130 ] || fail "Ctrl-C gave exit $code, not 130: $(cat "$work/run.err")"
[ "$(cat "$stopped")" = earlier ] || fail "the earlier file changed: $(head -c 300 "$stopped")"
out=$(wine "$tolvex" info --com "$com" --settings "$settings" --json 2>&1) ||
  fail "the port is not free after Ctrl-C: $out"
echo "passed: tolvex.exe scan, backup, encrypted backup and restore, and Ctrl-C on COM$com"
