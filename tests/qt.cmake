# The Qt view and backends, run on the offscreen platform.
if(TARGET tolvex_qt AND TARGET tolvex_pictures)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
  tolvex_add_test(qt_tests
    ${CMAKE_CURRENT_LIST_DIR}/qt/qt_test_app.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qt/form_view_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qt/backends_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qt/queued_input_test.cpp)
  target_link_libraries(qt_tests PRIVATE
    tolvex_qt tolvex_pictures tolvex_reader_test_support Qt6::Widgets Qt6::Test)
  # The view test leaves a picture of the window here to look at.
  target_compile_definitions(qt_tests PRIVATE TOLVEX_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}")
endif()
