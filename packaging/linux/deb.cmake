# The Debian package, made by cpack from what cmake --install puts in place.
# scripts/package runs it; the file is dist/tolvex_<version>_<arch>.deb.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TOLVEX_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${CMAKE_PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The tolvex developers")
set(CPACK_PACKAGE_CONTACT ${TOLVEX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "utility for a fingerprint and card reader on a serial line")
set(CPACK_PACKAGE_DESCRIPTION
  "tolvex-reader is a one-window desktop utility for a fingerprint and card
reader on a serial line. It finds the reader on COM1 to COM16 at one of 14
line settings; shows and changes its address, line settings and output mode
(Wiegand 26/34/42 or RS485 24/32/40); watches the card IDs and key texts it
reports; enrols and deletes fingerprints; and reads and writes finger IDs and
fingerprint templates.

The package also holds tolvex, its command-line companion for scripts,
backups and many readers (where built), and tolvex-emulator, an emulated
reader on a pseudo-terminal for trying both without hardware.

Serial devices belong to the group dialout; the package changes no system
settings and installs no udev rule.")

set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TOLVEX_PACKAGE_MAINTAINER})
# Library dependencies come from dpkg-shlibdeps, never by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's layout is measured in Liberation Sans: with another font the
# captions may not fit their boxes. A font is no library, so it is named here.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-liberation)
# Wireshark or tshark decode the wire traces with the dissector shipped here.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wireshark | tshark")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_SOURCE_GENERATOR "")

include(CPack)
