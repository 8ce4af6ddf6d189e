# Tests of the Windows back-ends, run under Wine. The serial ones need
# tolvex-emulator, a Linux program: give its path as TOLVEX_HOST_EMULATOR
# (scripts/ci-windows does) and they run with it linked as COM12 in the
# Wine prefix, a number that only the device-namespace name opens. The
# reader answers 20 ms late, so that exchanges meet empty reads.
add_executable(win32_serial_tests ${CMAKE_CURRENT_LIST_DIR}/win32/serial_win32_test.cpp)
target_link_libraries(win32_serial_tests PRIVATE
  tolvex_win32 tolvex_link GTest::gtest GTest::gtest_main)

set(TOLVEX_HOST_EMULATOR "" CACHE FILEPATH "tolvex-emulator built for this machine, for Wine tests")
if(TOLVEX_HOST_EMULATOR)
  add_test(NAME win32_serial_tests
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/win32/with_emulator.sh ${TOLVEX_HOST_EMULATOR} 12
      --processing-delay-us 20000 --
      ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:win32_serial_tests>)
else()
  # Listed, never counted as passed: without the emulator it cannot run.
  add_test(NAME win32_serial_tests COMMAND win32_serial_tests)
  set_tests_properties(win32_serial_tests PROPERTIES DISABLED TRUE)
endif()
