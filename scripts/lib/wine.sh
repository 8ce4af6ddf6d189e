# A fresh Wine prefix for running the Windows build's tests.
# Usage: wine_prefix_new DIR [win64|win32] — creates it and exports
# WINEPREFIX, WINEDEBUG (and WINEARCH). win64 (the default) runs 64-bit and
# 32-bit programs; win32 is a 32-bit Windows, the closest Wine gets to the
# old service PCs, and runs 32-bit programs only. A win32 prefix needs
# Wine's 32-bit side (wine32:i386): without it Wine exits 0 without running
# a 32-bit .exe, so the prefix is checked to run one (wine_runs_32bit).
#
# Wine's mount manager points dosdevices/com<n> at the machine's own serial
# devices each time Wine starts (com1 at /dev/ttyS0), over any link put
# there. The ports the tests use are therefore named in the registry
# (HKLM\Software\Wine\Ports) as the fixed links <prefix>/tolvex-com<n>,
# which the test harnesses point at the emulator's pseudo-terminal.
TOLVEX_WINE_COM_PORTS=(1 12)

wine_prefix_new() {
  export WINEPREFIX=$1 WINEDEBUG=-all
  case "${2:-win64}" in
    win64) export WINEARCH=win64 ;;
    win32) export WINEARCH=win32 ;;
    *) echo "wine_prefix_new: unknown prefix kind $2 (win64 or win32)" >&2; return 2 ;;
  esac
  # Nothing to download while the prefix is made.
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  mkdir -p "$WINEPREFIX"
  wine wineboot -i >/dev/null 2>&1
  local n
  for n in "${TOLVEX_WINE_COM_PORTS[@]}"; do
    wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "$WINEPREFIX/tolvex-com$n" /f \
      >/dev/null 2>&1
  done
  wineserver -w
}

# True when Wine in $WINEPREFIX really runs 32-bit code: cmd.exe of a win32
# prefix is a 32-bit program, and without wine32 it prints nothing.
wine_runs_32bit() {
  [ "$(wine cmd /c echo tolvex-32 2>/dev/null | tr -d '\r')" = tolvex-32 ]
}

# True when this machine's kernel runs 32-bit x86 programs, which Wine's
# 32-bit side is made of. Some kernels are built without it (or have it
# switched off); there even `apt-get install wine32:i386` does harm: the
# `wine` command then starts the 32-bit loader first, which cannot run, and
# 64-bit programs stop running too. The probe is the smallest 32-bit Linux
# program, written out here byte by byte: it only exits with status 42
# (ELF header, one loadable segment, then mov eax,1; mov ebx,42; int 0x80).
machine_runs_32bit() {
  local probe status=0
  probe=$(mktemp "${TMPDIR:-/tmp}/tolvex-i386-probe.XXXXXX")
  printf '%b' \
    '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
    '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' \
    '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00' \
    '\x00\x00\x00\x00' \
    '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' \
    '\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' \
    '\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80' >"$probe"
  chmod +x "$probe"
  "$probe" 2>/dev/null || status=$?
  rm -f "$probe"
  [ "$status" -eq 42 ]
}
