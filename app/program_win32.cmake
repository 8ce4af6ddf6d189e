# tolvex-reader.exe: the window logic shown as native Win32 controls, on
# the Windows clock, tone and serial ports.
if(TARGET tolvex_win32_view)
  enable_language(RC)
  # The version the resource and the packages carry.
  if(PROJECT_VERSION)
    set(TOLVEX_VERSION ${PROJECT_VERSION})
  else()
    set(TOLVEX_VERSION 0.1.0)
  endif()
  string(REPLACE "." "," TOLVEX_VERSION_COMMAS "${TOLVEX_VERSION}")
  string(REGEX MATCHALL "," tolvex_commas "${TOLVEX_VERSION_COMMAS}")
  list(LENGTH tolvex_commas tolvex_comma_count)
  foreach(i RANGE ${tolvex_comma_count} 2)
    string(APPEND TOLVEX_VERSION_COMMAS ",0")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/version.txt "${TOLVEX_VERSION}\n")
  set(TOLVEX_WIN32_RESOURCES ${CMAKE_CURRENT_LIST_DIR}/resources/win32)
  configure_file(${TOLVEX_WIN32_RESOURCES}/tolvex-reader.rc.in
    ${CMAKE_CURRENT_BINARY_DIR}/tolvex-reader.rc @ONLY)

  # Windows' main window program: WIN32 gives -mwindows (no console).
  add_executable(tolvex-reader WIN32
    ${CMAKE_CURRENT_LIST_DIR}/main_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_trace.cpp
    ${CMAKE_CURRENT_BINARY_DIR}/tolvex-reader.rc)
  target_link_libraries(tolvex-reader PRIVATE tolvex_core tolvex_win32_view tolvex_win32
    tolvex_link tolvex_files)
endif()
