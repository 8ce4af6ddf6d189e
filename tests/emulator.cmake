# The reader emulator: device model, and the host that puts it on a
# simulated line, checked through the program's own frame exchange.
tolvex_add_test(emulator_tests
  ${CMAKE_CURRENT_LIST_DIR}/emulator/reply_table_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/emulator/line_settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/emulator/sim_exchange_test.cpp)
target_link_libraries(emulator_tests PRIVATE tolvex_emulator_sim tolvex_link)
