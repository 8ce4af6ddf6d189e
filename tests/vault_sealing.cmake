# Sealed records of the vault, whatever the back-end: the binding to their
# row, and the age tool opening what the vault seals.
# Debian's age is run beside them: Linux only (the Windows build's vault
# tests, in fleet_tests, seal and open records too).
if(WIN32)
  return()
endif()
tolvex_add_test(vault_sealing_tests ${CMAKE_CURRENT_LIST_DIR}/vault/sealed_record_test.cpp)
target_link_libraries(vault_sealing_tests PRIVATE tolvex_vault_sealing)
