# The tolvex-reader program: the window logic shown through Qt, on the real
# clock, sound and serial ports. Included only when the GUI is built.

find_package(Qt6 REQUIRED COMPONENTS Widgets)

# Button pictures and the window icon, as ":/pictures/<name>.svg". An object
# library, so the resource's static registration is always linked in, also
# into the view's tests.
qt_add_resources(tolvex_picture_sources ${CMAKE_CURRENT_LIST_DIR}/resources/pictures.qrc)
add_library(tolvex_pictures OBJECT ${tolvex_picture_sources})
target_link_libraries(tolvex_pictures PUBLIC Qt6::Core)

# --help and --version; a library of its own, so that every program built
# from main.cpp links it.
add_library(tolvex_reader_command_line STATIC ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_trace.cpp)
target_link_libraries(tolvex_reader_command_line PUBLIC tolvex_link tolvex_files)
target_compile_definitions(tolvex_reader_command_line PRIVATE
  TOLVEX_VERSION="${CMAKE_PROJECT_VERSION}")

add_executable(tolvex-reader ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(tolvex-reader PRIVATE tolvex_core tolvex_qt tolvex_unix tolvex_pictures
  tolvex_reader_command_line)
