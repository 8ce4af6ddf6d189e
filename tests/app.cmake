add_library(tolvex_app_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/support/app_fixture.cpp)
target_link_libraries(tolvex_app_test_support PUBLIC tolvex_core tolvex_sim tolvex_test_support)

tolvex_add_test(app_tests
  ${CMAKE_CURRENT_LIST_DIR}/app/window_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/operation_frame_test.cpp)
target_link_libraries(app_tests PRIVATE tolvex_app_test_support)

add_library(tolvex_reader_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/support/reader_fixture.cpp)
target_link_libraries(tolvex_reader_test_support PUBLIC tolvex_app_test_support tolvex_emulator_sim)

tolvex_add_test(reader_tests
  ${CMAKE_CURRENT_LIST_DIR}/reader/scan_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader/settings_test.cpp)
target_link_libraries(reader_tests PRIVATE tolvex_reader_test_support)

tolvex_add_test(finger_tests
  ${CMAKE_CURRENT_LIST_DIR}/finger/monitor_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/finger/records_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/finger/slow_line_write_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/finger/templates_test.cpp)
target_link_libraries(finger_tests PRIVATE tolvex_reader_test_support)

# tolvex-reader --trace: the option and the traced ports (only with the window).
if(TARGET tolvex_reader_command_line)
  tolvex_add_test(window_trace_tests ${CMAKE_CURRENT_LIST_DIR}/app/window_trace_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/pcapng_reader.cpp)
  target_link_libraries(window_trace_tests PRIVATE tolvex_reader_command_line tolvex_sim
    tolvex_emulator_sim)
endif()
