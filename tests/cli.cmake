if(NOT TARGET tolvex_cli)
  return()
endif()

# The command-line companion in virtual time against emulated readers, its
# backup file, and the real program against tolvex-emulator on ptys.
add_library(tolvex_cli_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/cli/cli_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/pcapng_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/fleet_fixture.cpp)
target_link_libraries(tolvex_cli_test_support PUBLIC tolvex_cli tolvex_emulator_sim GTest::gtest)

tolvex_add_test(cli_tests
  ${CMAKE_CURRENT_LIST_DIR}/cli/reader_commands_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/bulk_commands_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/monitor_trace_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/backup_file_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/data_safety_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/cli_messages_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/wire_capture_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/encrypted_files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/parallel_scan_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/setupapi_ports_test.cpp)
target_link_libraries(cli_tests PRIVATE tolvex_cli_test_support tolvex_test_support)

# Fleets of emulated readers on threads of their own, the vault, the inventory.
tolvex_add_test(fleet_tests
  ${CMAKE_CURRENT_LIST_DIR}/cli/fleet_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/fleet_faults_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vault/sqlite_vault_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/vault_commands_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/sealed_vault_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/inventory_test.cpp)
target_link_libraries(fleet_tests PRIVATE tolvex_cli_test_support tolvex_test_support)

if(TARGET tolvex AND TARGET tolvex-emulator)
  tolvex_add_test(cli_pty_tests ${CMAKE_CURRENT_LIST_DIR}/cli/cli_pty_test.cpp)
  target_link_libraries(cli_pty_tests PRIVATE tolvex_cli_test_support tolvex_cli_system util)
  target_compile_definitions(cli_pty_tests PRIVATE
    TOLVEX_EMULATOR_PATH="$<TARGET_FILE:tolvex-emulator>" TOLVEX_CLI_PATH="$<TARGET_FILE:tolvex>")
  add_dependencies(cli_pty_tests tolvex tolvex-emulator)

  tolvex_add_test(fleet_pty_tests ${CMAKE_CURRENT_LIST_DIR}/cli/fleet_pty_test.cpp)
  target_link_libraries(fleet_pty_tests PRIVATE tolvex_cli_test_support util)
  target_compile_definitions(fleet_pty_tests PRIVATE
    TOLVEX_EMULATOR_PATH="$<TARGET_FILE:tolvex-emulator>" TOLVEX_CLI_PATH="$<TARGET_FILE:tolvex>")
  add_dependencies(fleet_pty_tests tolvex tolvex-emulator)
endif()

# The real program against vault files held, changed, read-only or on a
# full disk (Debian's sqlite3 tool beside it).
if(TARGET tolvex AND NOT WIN32)
  tolvex_add_test(vault_program_tests ${CMAKE_CURRENT_LIST_DIR}/cli/vault_program_test.cpp)
  target_link_libraries(vault_program_tests PRIVATE tolvex_cli_test_support)
  target_compile_definitions(vault_program_tests PRIVATE TOLVEX_CLI_PATH="$<TARGET_FILE:tolvex>")
  add_dependencies(vault_program_tests tolvex)
endif()

# The bash completion that the package installs, and the Wireshark dissector
# run by tshark over traces made in virtual time (Debian's bash and tshark:
# not in the Windows build).
if(NOT WIN32)
  add_test(NAME cli_bash_completion
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/cli/completion_test.sh
            ${CMAKE_SOURCE_DIR}/packaging/linux/tolvex.bash-completion)
  tolvex_add_test(wire_dissector_tests ${CMAKE_CURRENT_LIST_DIR}/cli/wire_dissector_test.cpp)
  target_link_libraries(wire_dissector_tests PRIVATE tolvex_cli_test_support tolvex_test_support)
  target_compile_definitions(wire_dissector_tests PRIVATE
    TOLVEX_DISSECTOR="${CMAKE_SOURCE_DIR}/packaging/wireshark/tolvex.lua")
endif()
