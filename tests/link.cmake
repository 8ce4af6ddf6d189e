add_library(tolvex_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/support/scripted_peer.cpp)
target_link_libraries(tolvex_test_support PUBLIC tolvex_sim)

tolvex_add_test(link_tests
  ${CMAKE_CURRENT_LIST_DIR}/link/frame_exchange_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link/hex_fields_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link/commands_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link/line_settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link/line_wait_test.cpp)
target_link_libraries(link_tests PRIVATE tolvex_link tolvex_test_support)
