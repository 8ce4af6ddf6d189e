# Cross build for Windows (i686) with Debian's MinGW-w64 compilers.
set(TOLVEX_MINGW_CPU i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# No CMAKE_CROSSCOMPILING_EMULATOR: this machine runs no 32-bit code, and
# Wine exits 0 without running a 32-bit .exe. Without an emulator the build
# defines no tests (tests/CMakeLists.txt): it is a compile-and-link check.
