# The network link: URLs, Telnet talk and URL files in unit tests; the
# tolvex program against real ser2net on 127.0.0.1 and against a scripted
# server of our own with other servers' habits (Linux).
tolvex_add_test(net_link_tests ${CMAKE_CURRENT_LIST_DIR}/net/net_link_test.cpp)
target_link_libraries(net_link_tests PRIVATE tolvex_net tolvex_link)
if(NOT WIN32)
  target_sources(net_link_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/net/url_file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/tcp_stream_test.cpp)
  target_link_libraries(net_link_tests PRIVATE tolvex_unix)
endif()

if(NOT WIN32 AND TARGET tolvex AND TARGET tolvex-emulator AND TARGET tolvex_cli)
  find_package(Threads REQUIRED)
  tolvex_add_test(net_ser2net_tests ${CMAKE_CURRENT_LIST_DIR}/net/ser2net_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/odd_server_test.cpp ${CMAKE_CURRENT_LIST_DIR}/net/odd_server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/net_support.cpp)
  target_link_libraries(net_ser2net_tests PRIVATE tolvex_net tolvex_link tolvex_unix util
    tolvex_cli Threads::Threads)
  target_compile_definitions(net_ser2net_tests PRIVATE
    TOLVEX_EMULATOR_PATH="$<TARGET_FILE:tolvex-emulator>" TOLVEX_CLI_PATH="$<TARGET_FILE:tolvex>")
  add_dependencies(net_ser2net_tests tolvex tolvex-emulator)
endif()

# TLS (rfc2217s://, tcps://) against ser2net's ssl layer, with certificates
# made for the run by openssl. One ctest entry for the whole binary: its
# certificates, emulator and ser2net are made once for all its cases.
if(NOT WIN32 AND TARGET tolvex AND TARGET tolvex-emulator)
  add_executable(net_tls_tests ${CMAKE_CURRENT_LIST_DIR}/net/tls_ser2net_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/net_support.cpp)
  add_test(NAME net_tls_tests COMMAND net_tls_tests)
  target_link_libraries(net_tls_tests PRIVATE GTest::gtest GTest::gtest_main tolvex_net
    tolvex_unix util Threads::Threads)
  target_compile_definitions(net_tls_tests PRIVATE
    TOLVEX_EMULATOR_PATH="$<TARGET_FILE:tolvex-emulator>" TOLVEX_CLI_PATH="$<TARGET_FILE:tolvex>"
    TOLVEX_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(net_tls_tests tolvex tolvex-emulator)
endif()
