# Cross build for Windows (x86_64) with Debian's MinGW-w64 compilers.
set(TOLVEX_MINGW_CPU x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Tests run under Wine (WINEPREFIX and WINEDEBUG come from the caller).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
