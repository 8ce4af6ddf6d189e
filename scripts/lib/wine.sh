# A fresh Wine prefix for running the Windows build's tests.
# Usage: wine_prefix_new DIR — creates it and exports WINEPREFIX, WINEDEBUG.
#
# Wine's mount manager points dosdevices/com<n> at the machine's own serial
# devices each time Wine starts (com1 at /dev/ttyS0), over any link put
# there. The ports the tests use are therefore named in the registry
# (HKLM\Software\Wine\Ports) as the fixed links <prefix>/tolvex-com<n>,
# which the test harnesses point at the emulator's pseudo-terminal.
TOLVEX_WINE_COM_PORTS=(1 12)

wine_prefix_new() {
  export WINEPREFIX=$1 WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  wine wineboot -i >/dev/null 2>&1
  local n
  for n in "${TOLVEX_WINE_COM_PORTS[@]}"; do
    wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "$WINEPREFIX/tolvex-com$n" /f \
      >/dev/null 2>&1
  done
  wineserver -w
}
