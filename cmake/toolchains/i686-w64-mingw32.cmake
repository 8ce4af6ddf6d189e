# Cross build for Windows (i686) with Debian's MinGW-w64 compilers.
set(TOLVEX_MINGW_CPU i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Tests run under Wine's 32-bit side (wine32:i386) in a 32-bit prefix
# (WINEPREFIX and WINEDEBUG come from the caller). Without wine32, Wine
# exits 0 without running a 32-bit .exe: the wrapper refuses to run in any
# prefix but a 32-bit one, which only a working wine32 can make.
get_filename_component(tolvex_wine_32bit ${CMAKE_CURRENT_LIST_DIR}/../../tests/win32/wine_32bit.sh
  ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${tolvex_wine_32bit})
