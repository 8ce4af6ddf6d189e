# libsodium as the target tolvex::sodium: Debian's libsodium-dev on Linux;
# for the Windows build its C sources from Debian's source package, which
# scripts/build-windows fetches (scripts/lib/sodium-source.sh), compiled
# here directly (its own configure would cost CI minutes for a few defines).
add_library(tolvex::sodium INTERFACE IMPORTED)
if(WIN32)
  set(TOLVEX_SODIUM_SOURCE ${CMAKE_SOURCE_DIR}/build-windows-sources/libsodium
    CACHE PATH "Folder with libsodium's source tree (src/libsodium) for the Windows build")
  set(sodium_src ${TOLVEX_SODIUM_SOURCE}/src/libsodium)
  if(NOT EXISTS ${sodium_src}/include/sodium.h)
    message(FATAL_ERROR "no libsodium sources in ${TOLVEX_SODIUM_SOURCE} (scripts/build-windows fetches them)")
  endif()
  enable_language(C)
  file(GLOB_RECURSE sodium_sources ${sodium_src}/*.c)
  add_library(tolvex_sodium STATIC ${sodium_sources})
  # Its public headers, with version.h (made by its configure from
  # version.h.in) beside them; the numbers are the source package's.
  set(sodium_generated ${CMAKE_CURRENT_BINARY_DIR}/sodium-include)
  file(COPY ${sodium_src}/include/ DESTINATION ${sodium_generated} PATTERN "*.in" EXCLUDE)
  file(READ ${sodium_src}/include/sodium/version.h.in version_in)
  string(REPLACE "@VERSION@" "1.0.18" version_in "${version_in}")
  string(REPLACE "@SODIUM_LIBRARY_VERSION_MAJOR@" "10" version_in "${version_in}")
  string(REPLACE "@SODIUM_LIBRARY_VERSION_MINOR@" "3" version_in "${version_in}")
  string(REPLACE "@SODIUM_LIBRARY_MINIMAL_DEF@" "" version_in "${version_in}")
  file(WRITE ${sodium_generated}/sodium/version.h.new "${version_in}")
  file(COPY_FILE ${sodium_generated}/sodium/version.h.new ${sodium_generated}/sodium/version.h
    ONLY_IF_DIFFERENT)
  target_include_directories(tolvex_sodium PRIVATE ${sodium_generated}/sodium)
  target_include_directories(tolvex_sodium SYSTEM PUBLIC ${sodium_generated})
  # What its configure finds on MinGW-w64: on x86-64 the SSE/AVX variants,
  # chosen at run time by CPU; the 32-bit build keeps to the portable C
  # code (its compiler cannot take those variants without SSE2 throughout,
  # and the files it encrypts are small).
  target_compile_definitions(tolvex_sodium PRIVATE CONFIGURED=1 HAVE_WINCRYPT_H=1
    NATIVE_LITTLE_ENDIAN=1 SODIUM_STATIC=1)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    target_compile_definitions(tolvex_sodium PRIVATE HAVE_MMINTRIN_H=1 HAVE_EMMINTRIN_H=1
      HAVE_PMMINTRIN_H=1 HAVE_TMMINTRIN_H=1 HAVE_SMMINTRIN_H=1 HAVE_AVXINTRIN_H=1
      HAVE_AVX2INTRIN_H=1 HAVE_WMMINTRIN_H=1 HAVE_RDRAND=1 HAVE_CPUID=1)
  endif()
  target_compile_definitions(tolvex_sodium PUBLIC SODIUM_STATIC=1)
  # libsodium's own code, built as its makers ship it: its warnings are not ours.
  target_compile_options(tolvex_sodium PRIVATE -w)
  target_link_libraries(tolvex_sodium PUBLIC advapi32)
  target_link_libraries(tolvex::sodium INTERFACE tolvex_sodium)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium>=1.0.18)
  target_link_libraries(tolvex::sodium INTERFACE PkgConfig::SODIUM)
endif()
