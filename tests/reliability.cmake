tolvex_add_test(fault_matrix_tests ${CMAKE_CURRENT_LIST_DIR}/reliability/fault_matrix_test.cpp)
target_link_libraries(fault_matrix_tests PRIVATE tolvex_reader_test_support)

if(TARGET tolvex_unix)
  find_package(Threads REQUIRED)
  tolvex_add_test(unplug_tests WALLCLOCK ${CMAKE_CURRENT_LIST_DIR}/reliability/unplug_test.cpp)
  target_link_libraries(unplug_tests PRIVATE tolvex_core tolvex_unix tolvex_emulator util Threads::Threads)
endif()

tolvex_add_test(client_fault_matrix_tests
  ${CMAKE_CURRENT_LIST_DIR}/reliability/client_fault_matrix_test.cpp)
target_link_libraries(client_fault_matrix_tests PRIVATE tolvex_emulator_sim tolvex_link)
