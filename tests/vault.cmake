# The vault's behaviour table on SQLite files (everywhere, Windows too).
if(TARGET tolvex_vault)
  tolvex_add_test(vault_tests
    ${CMAKE_CURRENT_LIST_DIR}/vault/vault_behaviour_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vault/sqlite_backend.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vault/vault_behaviour_sqlite.cpp)
  target_link_libraries(vault_tests PRIVATE tolvex_vault)
endif()

# The vault's PostgreSQL back-end against a private server on 127.0.0.1,
# made once for the whole binary (tests/support/postgres_server): its
# libpq layer, the same behaviour table, and copies between the engines.
if(WIN32 OR NOT TARGET tolvex_vault_postgres)
  return()
endif()
add_library(tolvex_postgres_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/postgres_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/postgres_fixture.cpp)
target_link_libraries(tolvex_postgres_test_support PUBLIC GTest::gtest)

tolvex_add_test(vault_postgres_tests ONE_ENTRY
  ${CMAKE_CURRENT_LIST_DIR}/vault/pg_url_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vault/pg_connection_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vault/pg_lock_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vault/pg_station_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vault/vault_behaviour_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vault/sqlite_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vault/postgres_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vault/vault_behaviour_postgres.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vault/vault_copy_test.cpp)
target_link_libraries(vault_postgres_tests PRIVATE tolvex_vault tolvex_vault_postgres
  tolvex_postgres_test_support)

# The real program with emulated readers and one vault on the private
# server: stations at once, the server gone mid-run, copies between engines.
if(TARGET tolvex AND TARGET tolvex-emulator)
  tolvex_add_test(fleet_postgres_tests ONE_ENTRY
    ${CMAKE_CURRENT_LIST_DIR}/cli/fleet_postgres_test.cpp)
  target_link_libraries(fleet_postgres_tests PRIVATE tolvex_vault tolvex_vault_postgres
    tolvex_postgres_test_support util)
  target_compile_definitions(fleet_postgres_tests PRIVATE
    TOLVEX_EMULATOR_PATH="$<TARGET_FILE:tolvex-emulator>" TOLVEX_CLI_PATH="$<TARGET_FILE:tolvex>")
  add_dependencies(fleet_postgres_tests tolvex tolvex-emulator)
endif()
