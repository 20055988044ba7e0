# Installation in the GNU layout, and the Debian package (cpack -G DEB).
include(GNUInstallDirs)

install(TARGETS anykey RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian installs manual pages gzipped at maximum compression; -n leaves out
# the file name and time stamp, so the package is the same on every build.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(manual_page_source ${PROJECT_SOURCE_DIR}/man/anykey.1)
set(manual_page_gz ${PROJECT_BINARY_DIR}/man/anykey.1.gz)
add_custom_command(
  OUTPUT ${manual_page_gz}
  COMMAND ${CMAKE_COMMAND} -E copy ${manual_page_source} ${PROJECT_BINARY_DIR}/man/anykey.1
  COMMAND ${GZIP_PROGRAM} -9 -n -f ${PROJECT_BINARY_DIR}/man/anykey.1
  DEPENDS ${manual_page_source}
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(manual_page ALL DEPENDS ${manual_page_gz})
install(FILES ${manual_page_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(ANYKEY_MAINTAINER "anykey maintainers <maintainers@anykey.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
# The summary is the first line of the package's description, this the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "anykey writes a one-line return prompt to the terminal in light blue,
reads exactly one key press without echo and without Enter, and exits
with the key's code (0-255), for shell scripts to act on.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ANYKEY_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is what dpkg-shlibdeps finds the binary linked against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(BUILD_TESTING)
  add_subdirectory(tests/package)
endif()
