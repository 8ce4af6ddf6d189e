# tolvex-emulator: the reader on a pseudo-terminal, linked as COM<N>.
add_library(tolvex_emulator_pty STATIC
  ${CMAKE_CURRENT_LIST_DIR}/options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fault_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output_schedule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trace_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pty_host.cpp)
target_link_libraries(tolvex_emulator_pty PUBLIC tolvex_emulator tolvex_unix tolvex_files util)

add_executable(tolvex-emulator ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(tolvex-emulator PRIVATE tolvex_emulator_pty)
