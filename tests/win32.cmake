# Tests of the Windows back-ends, run under Wine. The serial ones need
# tolvex-emulator, a Linux program: give its path as TOLVEX_HOST_EMULATOR
# (scripts/ci-windows does) and they run with it linked as COM12 in the
# Wine prefix, a number that only the device-namespace name opens. The
# reader answers 20 ms late, so that exchanges meet empty reads.
add_executable(win32_serial_tests ${CMAKE_CURRENT_LIST_DIR}/win32/serial_win32_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/win32/tone_win32_test.cpp)
target_link_libraries(win32_serial_tests PRIVATE
  tolvex_win32 tolvex_link GTest::gtest GTest::gtest_main)

set(TOLVEX_HOST_EMULATOR "" CACHE FILEPATH "tolvex-emulator built for this machine, for Wine tests")
if(TOLVEX_HOST_EMULATOR)
  add_test(NAME win32_serial_tests
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/win32/with_emulator.sh ${TOLVEX_HOST_EMULATOR} 12
      --processing-delay-us 20000 --
      ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:win32_serial_tests>)
  # tolvex.exe under Wine against ser2net on 127.0.0.1 (Wine's Winsock
  # reaches the loopback address).
  if(TARGET tolvex)
    add_test(NAME wine_tolvex_ser2net
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/win32/tolvex_ser2net.sh ${TOLVEX_HOST_EMULATOR}
        $<TARGET_FILE:tolvex>)
    set_tests_properties(wine_tolvex_ser2net PROPERTIES
      SKIP_RETURN_CODE 77 RUN_SERIAL TRUE TIMEOUT 120)
    # The same over TLS (ser2net's ssl layer): SChannel's checks and refusals.
    add_test(NAME wine_tolvex_tls_ser2net
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/win32/tolvex_tls_ser2net.sh ${TOLVEX_HOST_EMULATOR}
        $<TARGET_FILE:tolvex>)
    set_tests_properties(wine_tolvex_tls_ser2net PROPERTIES
      SKIP_RETURN_CODE 77 RUN_SERIAL TRUE TIMEOUT 180)
    # tolvex.exe against the emulator as COM12: scan, a backup, Ctrl-C.
    add_test(NAME wine_tolvex_cli
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/win32/with_emulator.sh ${TOLVEX_HOST_EMULATOR} 12
        --settings-index 4 -- ${CMAKE_CURRENT_LIST_DIR}/win32/tolvex_wine.sh $<TARGET_FILE:tolvex>)
    set_tests_properties(wine_tolvex_cli PROPERTIES RUN_SERIAL TRUE TIMEOUT 120)
  endif()
else()
  # Listed, never counted as passed: without the emulator it cannot run.
  add_test(NAME win32_serial_tests COMMAND win32_serial_tests)
  set_tests_properties(win32_serial_tests PROPERTIES DISABLED TRUE)
endif()

# The wall clock of the Windows builds past 2038 (the 32-bit time_t's end).
tolvex_add_test(win32_clock_tests ${CMAKE_CURRENT_LIST_DIR}/win32/wall_clock_win32_test.cpp)
target_link_libraries(win32_clock_tests PRIVATE tolvex_win32)

# Owner-only files: the access list read back from each file.
tolvex_add_test(win32_owner_only_tests ${CMAKE_CURRENT_LIST_DIR}/win32/owner_only_win32_test.cpp)
target_link_libraries(win32_owner_only_tests PRIVATE tolvex_files)

# The Win32 view with the window logic in virtual time, under Wine in an X
# server of its own (xvfb-run): queued input, outside close and shutdown
# requests, the focus on activation, errors stopped at the window procedures.
if(TARGET tolvex_win32_view)
  add_executable(win32_view_tests ${CMAKE_CURRENT_LIST_DIR}/win32/form_view_win32_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/window_proc_guard_win32_test.cpp)
  target_link_libraries(win32_view_tests PRIVATE
    tolvex_win32_view tolvex_reader_test_support GTest::gtest GTest::gtest_main)
  add_test(NAME win32_view_tests
    COMMAND xvfb-run -a ${CMAKE_CURRENT_LIST_DIR}/win32/on_own_desktop.sh
      ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:win32_view_tests>)
  set_tests_properties(win32_view_tests PROPERTIES RUN_SERIAL TRUE)
endif()

# End to end: tolvex-reader-e2e.exe (the program plus a window inspector)
# under Wine in its own X server, driven by tests/e2e/run_e2e.py against
# tolvex-emulator linked as COM1 in the Wine prefix. They share the prefix's
# COM1 link, so they run one at a time. The prefix is $WINEPREFIX at run time.
if(TARGET tolvex-reader)
  get_target_property(tolvex_program_sources tolvex-reader SOURCES)
  get_target_property(tolvex_program_libraries tolvex-reader LINK_LIBRARIES)
  add_executable(tolvex-reader-e2e WIN32 ${tolvex_program_sources}
    ${CMAKE_CURRENT_LIST_DIR}/e2e/widget_watch_win32.cpp)
  target_link_libraries(tolvex-reader-e2e PRIVATE ${tolvex_program_libraries} tolvex_sim)

  find_package(Python3 COMPONENTS Interpreter)
  # The picture of the window in docs/ comes from the 64-bit build; the
  # 32-bit one keeps its own in the build folder.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(tolvex_e2e_picture --docs ${CMAKE_SOURCE_DIR}/docs --shot-name window-windows.png)
  else()
    set(tolvex_e2e_picture --shot-name window-windows-i686.png)
  endif()
  if(TOLVEX_HOST_EMULATOR AND Python3_Interpreter_FOUND)
    set(tolvex_wine_e2e_scenarios scan set_id baud_rate monitor finger_id template keys
      double_click monitor_hold slow_template network network_tls exit)
    foreach(scenario ${tolvex_wine_e2e_scenarios})
      add_test(NAME e2e_wine_${scenario}
        COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/e2e/run_e2e.py ${scenario}
          --reader $<TARGET_FILE:tolvex-reader-e2e>
          --emulator ${TOLVEX_HOST_EMULATOR}
          --out ${CMAKE_BINARY_DIR}/e2e
          ${tolvex_e2e_picture})
      set_tests_properties(e2e_wine_${scenario} PROPERTIES
        LABELS e2e RUN_SERIAL TRUE TIMEOUT 120)
    endforeach()
  endif()
endif()

# The vault's libpq layer of this build (libpq cross-built without TLS,
# over Winsock) under Wine against a real PostgreSQL server on 127.0.0.1
# that with_postgres.sh starts and stops: statements, transactions, a
# reader's lock between two stations, refusals named.
if(TARGET tolvex_vault_postgres)
  add_executable(win32_postgres_tests ${CMAKE_CURRENT_LIST_DIR}/win32/postgres_win32_test.cpp)
  target_link_libraries(win32_postgres_tests PRIVATE
    tolvex_vault_postgres GTest::gtest GTest::gtest_main)
  add_test(NAME win32_postgres_tests
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/win32/with_postgres.sh
      ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:win32_postgres_tests>)
  set_tests_properties(win32_postgres_tests PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()

# tolvex.exe on a PostgreSQL vault, where the program has the engine: a
# fleet backup of the emulator as COM12 into the server, vault list, and
# refusals, under Wine. A build without libpq is checked to say so instead.
if(TARGET tolvex AND TARGET tolvex_vault AND TOLVEX_HOST_EMULATOR)
  get_target_property(tolvex_vault_definitions tolvex_vault COMPILE_DEFINITIONS)
  if("TOLVEX_HAVE_POSTGRES" IN_LIST tolvex_vault_definitions)
    add_test(NAME wine_tolvex_postgres
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/win32/with_postgres.sh
        ${CMAKE_CURRENT_LIST_DIR}/win32/with_emulator.sh ${TOLVEX_HOST_EMULATOR} 12
        --settings-index 4 -- ${CMAKE_CURRENT_LIST_DIR}/win32/tolvex_postgres_wine.sh
        $<TARGET_FILE:tolvex>)
    # COM12 is shared with the other tests of the emulator.
    set_tests_properties(wine_tolvex_postgres PROPERTIES
      SKIP_RETURN_CODE 77 RUN_SERIAL TRUE TIMEOUT 120)
  elseif(NOT TARGET tolvex_vault_postgres)
    add_test(NAME wine_tolvex_no_postgres
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/win32/tolvex_no_postgres.sh $<TARGET_FILE:tolvex>)
  endif()
endif()
