# cmake --install: the programs in bin/, the window's desktop entry and icon,
# a manual page per program (help2man from the program's own --help), and
# the documentation.

option(TOLVEX_REQUIRE_PACKAGING_TOOLS
  "Fail when help2man, rsvg-convert or gzip is missing, rather than installing without manual pages or PNG icons"
  OFF)
find_program(TOLVEX_HELP2MAN help2man)
find_program(TOLVEX_RSVG_CONVERT rsvg-convert)
find_program(TOLVEX_GZIP gzip)
foreach(tool TOLVEX_HELP2MAN TOLVEX_RSVG_CONVERT TOLVEX_GZIP)
  if(NOT ${tool})
    if(TOLVEX_REQUIRE_PACKAGING_TOOLS)
      message(FATAL_ERROR "${tool}: program not found")
    endif()
    message(STATUS "${tool} not found: installing without what it makes")
  endif()
endforeach()

set(tolvex_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TOLVEX_PACKAGE_NAME})
set(tolvex_icon_svg ${CMAKE_SOURCE_DIR}/app/resources/tolvex.svg)
set(tolvex_generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${tolvex_generated})

# The programs there are in this build. tolvex is the command-line companion.
set(tolvex_programs)
foreach(program tolvex-reader tolvex tolvex-emulator)
  if(TARGET ${program})
    list(APPEND tolvex_programs ${program})
  endif()
endforeach()
install(TARGETS ${tolvex_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cmake --install --strip, and the package) also drops
# the compiler's notes, as Debian's own packages do.
if(CMAKE_OBJCOPY)
  foreach(program IN LISTS tolvex_programs)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endforeach()
endif()

# What the targets below make; built with the programs (ALL), and alone
# through the target tolvex-install-files.
set(tolvex_install_files)

# Manual pages. The "SEE ALSO" part is shared by the three.
set(tolvex_man_names
  "tolvex-reader=find, set up and test a fingerprint and card reader on a serial port"
  "tolvex=command-line companion of tolvex-reader for scripts, backups and many readers"
  "tolvex-emulator=emulated fingerprint and card reader on a pseudo-terminal")
set(TOLVEX_DOCDIR_INSTALLED ${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/${TOLVEX_PACKAGE_NAME})
configure_file(${CMAKE_CURRENT_LIST_DIR}/see-also.h2m.in ${tolvex_generated}/see-also.h2m @ONLY)
if(TOLVEX_HELP2MAN AND TOLVEX_GZIP)
  foreach(entry IN LISTS tolvex_man_names)
    string(REGEX REPLACE "=.*" "" program "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" summary "${entry}")
    if(NOT TARGET ${program})
      continue()
    endif()
    set(version_args)
    if(program STREQUAL "tolvex")
      # Exit status, environment and files, beyond what --help says.
      set(version_args --include=${CMAKE_CURRENT_LIST_DIR}/tolvex.h2m)
    endif()
    if(program STREQUAL "tolvex-emulator")
      # Its --version sets the emulated reader's firmware version.
      set(version_args --version-string=${CMAKE_PROJECT_VERSION})
    endif()
    set(page ${tolvex_generated}/${program}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${TOLVEX_HELP2MAN} --no-info --section=1 --name=${summary} ${version_args}
              --include=${tolvex_generated}/see-also.h2m --output=${page} $<TARGET_FILE:${program}>
      COMMAND ${TOLVEX_GZIP} -9nf ${page}
      DEPENDS ${program} ${tolvex_generated}/see-also.h2m ${CMAKE_CURRENT_LIST_DIR}/tolvex.h2m
      COMMENT "Manual page of ${program}"
      VERBATIM)
    list(APPEND tolvex_install_files ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
endif()

# Shell completion for the command line, where bash-completion looks for it.
if(TARGET tolvex)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/tolvex.bash-completion RENAME tolvex
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
endif()

# The window: its menu entry and icon (the one its title bar shows).
if(TARGET tolvex-reader)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tolvex-reader.desktop.in
    ${tolvex_generated}/tolvex-reader.desktop @ONLY)
  install(FILES ${tolvex_generated}/tolvex-reader.desktop
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  install(FILES ${tolvex_icon_svg} RENAME tolvex-reader.svg
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
  # Bitmaps for menus and docks that do not draw SVG.
  if(TOLVEX_RSVG_CONVERT)
    foreach(side 16 24 32 48 64 128 256)
      set(png ${tolvex_generated}/icons/${side}x${side}/tolvex-reader.png)
      add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${tolvex_generated}/icons/${side}x${side}
        COMMAND ${TOLVEX_RSVG_CONVERT} --width=${side} --height=${side} --output=${png}
                ${tolvex_icon_svg}
        DEPENDS ${tolvex_icon_svg}
        VERBATIM)
      list(APPEND tolvex_install_files ${png})
      install(FILES ${png}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${side}x${side}/apps)
    endforeach()
  endif()
endif()

# The Wireshark dissector for the traces of --pcap and --trace, where
# Debian's Wireshark and tshark load Lua plugins without being asked (the
# versioned folder below it is for compiled plugins).
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(tolvex_wireshark_plugins lib/${CMAKE_LIBRARY_ARCHITECTURE}/wireshark/plugins)
else()
  set(tolvex_wireshark_plugins ${CMAKE_INSTALL_LIBDIR}/wireshark/plugins)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/wireshark/tolvex.lua
  DESTINATION ${tolvex_wireshark_plugins})

# Documentation, laid out as in the source tree so that the README's links
# hold; the changelog and copyright that Debian's layout asks for.
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${tolvex_docdir})
file(GLOB tolvex_doc_files ${CMAKE_SOURCE_DIR}/docs/*.md ${CMAKE_SOURCE_DIR}/docs/*.png)
install(FILES ${tolvex_doc_files} DESTINATION ${tolvex_docdir}/docs)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${tolvex_docdir})
# The changelog's date is the build's, or SOURCE_DATE_EPOCH's when set.
string(TIMESTAMP TOLVEX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${tolvex_generated}/changelog @ONLY)
if(TOLVEX_GZIP)
  add_custom_command(OUTPUT ${tolvex_generated}/changelog.gz
    COMMAND ${TOLVEX_GZIP} -9nkf ${tolvex_generated}/changelog
    DEPENDS ${tolvex_generated}/changelog
    VERBATIM)
  list(APPEND tolvex_install_files ${tolvex_generated}/changelog.gz)
  install(FILES ${tolvex_generated}/changelog.gz DESTINATION ${tolvex_docdir})
else()
  install(FILES ${tolvex_generated}/changelog DESTINATION ${tolvex_docdir})
endif()

add_custom_target(tolvex-install-files ALL DEPENDS ${tolvex_install_files})
if(tolvex_programs)
  add_dependencies(tolvex-install-files ${tolvex_programs})
endif()
