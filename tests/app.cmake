add_library(tolvex_app_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/support/app_fixture.cpp)
target_link_libraries(tolvex_app_test_support PUBLIC tolvex_core tolvex_sim tolvex_test_support)

tolvex_add_test(app_tests
  ${CMAKE_CURRENT_LIST_DIR}/app/window_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/operation_frame_test.cpp)
target_link_libraries(app_tests PRIVATE tolvex_app_test_support)
