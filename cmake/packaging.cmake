# Installation in the GNU layout, and the packages: Debian (cpack -G DEB)
# and RPM (cpack -G RPM). Both hold the program and its manual page; each
# adds the licence and the changelog where its own distributions keep them.
include(GNUInstallDirs)

set(ANYKEY_MAINTAINER "anykey maintainers <maintainers@anykey.invalid>"
    CACHE STRING "Who answers for the packages: Maintainer of the .deb, Packager of the .rpm, signer of the changelog")
set(ANYKEY_HOMEPAGE "" CACHE STRING "The project's home page, for the packages (none yet)")

install(TARGETS anykey RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)

# The compilers' version strings (.comment) serve nobody at run time, and
# Debian's own packages are built without them. The section is ELF's: other
# formats (Mach-O) have none, and a system without objcopy keeps it.
if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" AND EXISTS "${CMAKE_OBJCOPY}")
  add_custom_command(TARGET anykey POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:anykey>
    VERBATIM)
endif()

# Debian installs manual pages and changelogs gzipped at maximum
# compression; -n leaves out the file name and time stamp, so the package
# is the same on every build.
find_program(GZIP_PROGRAM gzip REQUIRED)
function(add_gzipped_file target source gzipped)
  get_filename_component(directory ${gzipped} DIRECTORY)
  string(REGEX REPLACE "\\.gz$" "" plain ${gzipped})
  add_custom_command(
    OUTPUT ${gzipped}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
    COMMAND ${GZIP_PROGRAM} -9 -n -f ${plain}
    DEPENDS ${source}
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${gzipped})
endfunction()

set(manual_page_gz ${PROJECT_BINARY_DIR}/man/anykey.1.gz)
add_gzipped_file(manual_page ${PROJECT_SOURCE_DIR}/man/anykey.1 ${manual_page_gz})
install(FILES ${manual_page_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)

# --- what the packages add --------------------------------------------------
# Installed only into a package (EXCLUDE_FROM_ALL keeps them out of a plain
# cmake --install); cmake/cpack_generators.cmake picks the right ones.
set(package_files ${PROJECT_BINARY_DIR}/package)

# The Debian changelog, made from the upstream CHANGELOG.md and signed by
# the maintainer.
include(changelog)
set(upstream_changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${upstream_changelog})
changelog_to_debian(${upstream_changelog} ${PROJECT_NAME} "${ANYKEY_MAINTAINER}"
  debian_changelog_text)
file(WRITE ${package_files}/changelog "${debian_changelog_text}")
set(debian_changelog_gz ${package_files}/debian/changelog.gz)
add_gzipped_file(debian_changelog ${package_files}/changelog ${debian_changelog_gz})

# Debian's machine-readable copyright file, with the licence text of LICENSE
# as its License paragraph: one space of indent, " ." for an empty line.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence_text)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${licence_text}")
set(ANYKEY_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*\n\n(Permission is hereby granted)" "\\1" licence_terms "${licence_text}")
string(STRIP "${licence_terms}" licence_terms)
string(REGEX REPLACE "\n\n" "\n.\n" licence_terms "${licence_terms}")
string(REGEX REPLACE "\n" "\n " licence_terms " ${licence_terms}")
file(WRITE ${package_files}/debian/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${ANYKEY_MAINTAINER}

Files: *
Copyright: ${ANYKEY_COPYRIGHT}
License: Expat

License: Expat
${licence_terms}
")

set(package_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})
install(FILES ${package_files}/debian/copyright ${debian_changelog_gz}
  DESTINATION ${package_doc_dir} COMPONENT debian_files EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/${PROJECT_NAME}
  COMPONENT rpm_files EXCLUDE_FROM_ALL)

# RPM keeps its changelog in the package header: the same entries, in its
# own format. Each version has had one build, release 1.
set(CPACK_RPM_PACKAGE_RELEASE 1)
changelog_to_rpm(${upstream_changelog} "${ANYKEY_MAINTAINER}" ${CPACK_RPM_PACKAGE_RELEASE}
  rpm_changelog_text)
file(WRITE ${package_files}/rpm/changelog "${rpm_changelog_text}")

# --- the packages -----------------------------------------------------------
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the anykey authors")
set(CPACK_PACKAGE_CONTACT ${ANYKEY_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
# The summary is the first line of the package's description, this the rest.
set(CPACK_PACKAGE_DESCRIPTION "anykey writes a one-line return prompt to the terminal in light blue,
reads exactly one key press without echo and without Enter, and exits
with the key's code (0-255), for shell scripts to act on.")
if(ANYKEY_HOMEPAGE)
  set(CPACK_PACKAGE_HOMEPAGE_URL ${ANYKEY_HOMEPAGE})
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB RPM)

# One package per generator, made of the components that
# cmake/cpack_generators.cmake names for it.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_RPM_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_generators.cmake)

set(CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ANYKEY_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is what dpkg-shlibdeps finds the binary linked against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# Requires is what rpmbuild finds the binary linked against.
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_CHANGELOG_FILE ${package_files}/rpm/changelog)
# rpmbuild fills the Packager tag from this macro; CPack has no variable.
# The others make the package depend on the source alone: with
# SOURCE_DATE_EPOCH set (scripts/release.sh sets it), the build time and
# every file's time stamp are that time, and the build host is a fixed name
# instead of this machine's.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${ANYKEY_MAINTAINER}
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost reproducible")
set(CPACK_RPM_USER_FILELIST
  "%license /usr/${CMAKE_INSTALL_DATAROOTDIR}/licenses/${PROJECT_NAME}/LICENSE")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/${CMAKE_INSTALL_MANDIR} /usr/${CMAKE_INSTALL_MANDIR}/man1
  /usr/${CMAKE_INSTALL_DATAROOTDIR}/licenses)
set(CPACK_RPM_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}.${CMAKE_SYSTEM_PROCESSOR}.rpm")
include(CPack)
