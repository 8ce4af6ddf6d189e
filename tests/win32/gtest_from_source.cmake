# GoogleTest for a MinGW cross build: Debian ships no Windows libraries of
# it, so it is built here from the googletest source package.
set(TOLVEX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${TOLVEX_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${TOLVEX_GTEST_SOURCE} (Debian: googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
# Its own warnings are not ours to fail on.
set(tolvex_saved_compile_options "")
get_directory_property(tolvex_saved_compile_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
add_subdirectory(${TOLVEX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${tolvex_saved_compile_options}")
# It names its targets GTest::gtest and GTest::gtest_main itself.
# Test support libraries include GoogleTest without linking it, as they may
# where its headers lie in /usr/include.
include_directories(${TOLVEX_GTEST_SOURCE}/googletest/include)
