# The reader's device model, and the host that puts it on a simulated line.
add_library(tolvex_emulator STATIC
  ${CMAKE_CURRENT_LIST_DIR}/reader_emulator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/enrolment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply_shaping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_line.cpp)
target_link_libraries(tolvex_emulator PUBLIC tolvex_platform)

add_library(tolvex_emulator_sim STATIC ${CMAKE_CURRENT_LIST_DIR}/sim_reader.cpp)
target_link_libraries(tolvex_emulator_sim PUBLIC tolvex_emulator tolvex_sim)
