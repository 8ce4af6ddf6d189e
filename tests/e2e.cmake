# End-to-end: the real program under a real X server, driven by clicks and
# keys, against tolvex-emulator on a pseudo-terminal, in real time.
# tolvex-reader-e2e is the program from its own main.cpp plus a window
# inspector that reports what the widgets show; tolvex-reader stays as is.
if(TARGET tolvex-reader AND TARGET tolvex-emulator)
  find_package(Python3 COMPONENTS Interpreter)
  # The program's own sources and libraries, whatever they come to be.
  get_target_property(tolvex_program_sources tolvex-reader SOURCES)
  get_target_property(tolvex_program_libraries tolvex-reader LINK_LIBRARIES)
  add_executable(tolvex-reader-e2e ${tolvex_program_sources}
    ${CMAKE_CURRENT_LIST_DIR}/e2e/widget_watch.cpp)
  target_link_libraries(tolvex-reader-e2e PRIVATE ${tolvex_program_libraries} tolvex_sim)

  if(Python3_Interpreter_FOUND)
    # One test per capability; each starts its own X server and emulator.
    set(tolvex_e2e_scenarios scan set_id baud_rate monitor finger_id template keys
      double_click monitor_hold slow_template network network_tls exit sigterm)
    foreach(scenario ${tolvex_e2e_scenarios})
      add_test(NAME e2e_${scenario}
        COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/e2e/run_e2e.py ${scenario}
          --reader $<TARGET_FILE:tolvex-reader-e2e>
          --emulator $<TARGET_FILE:tolvex-emulator>
          --out ${CMAKE_BINARY_DIR}/e2e
          --docs ${CMAKE_SOURCE_DIR}/docs)
      # 77: no X server or xdotool on this machine.
      set_tests_properties(e2e_${scenario} PROPERTIES
        LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 90)
    endforeach()
  endif()
endif()
