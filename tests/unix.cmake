# Tests of the Linux backends against real pseudo-terminals and made-up
# /dev and /sys trees.
find_package(Threads REQUIRED)

tolvex_add_test(tolvex_unix_serial_tests WALLCLOCK
  ${CMAKE_CURRENT_SOURCE_DIR}/unix/serial_unix_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/unix/termios_settings_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/unix/com_names_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/unix/tone_alsa_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/unix/port_wait_test.cpp)
target_link_libraries(tolvex_unix_serial_tests PRIVATE tolvex_unix tolvex_link util Threads::Threads)

if(TARGET tolvex-emulator)
  tolvex_add_test(tolvex_emulator_pty_tests WALLCLOCK
    ${CMAKE_CURRENT_SOURCE_DIR}/unix/emulator_parts_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unix/emulator_pty_test.cpp)
  target_link_libraries(tolvex_emulator_pty_tests PRIVATE
    tolvex_emulator_pty tolvex_unix tolvex_link util Threads::Threads)
  target_compile_definitions(tolvex_emulator_pty_tests PRIVATE
    TOLVEX_EMULATOR_PATH="$<TARGET_FILE:tolvex-emulator>")
  add_dependencies(tolvex_emulator_pty_tests tolvex-emulator)
endif()
