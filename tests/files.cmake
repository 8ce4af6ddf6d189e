# What is written to disk for a user: the age format against its published
# vectors and Debian's age, owner-only files.
if(NOT WIN32)
  find_package(ZLIB REQUIRED)
  tolvex_add_test(files_tests ${CMAKE_CURRENT_LIST_DIR}/files/age_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files/owner_only_test.cpp)
  target_link_libraries(files_tests PRIVATE tolvex_files ZLIB::ZLIB util)
  target_compile_definitions(files_tests PRIVATE
    TOLVEX_AGE_VECTORS="${CMAKE_CURRENT_LIST_DIR}/files/age_vectors")
endif()
