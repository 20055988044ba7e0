# Read by cpack for each generator: the components that make its package.
# Debian keeps copyright and changelog.gz in /usr/share/doc/<package>, RPM
# the licence in /usr/share/licenses/<package> and the changelog in the
# package header.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL program debian_files)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_COMPONENTS_ALL program rpm_files)
endif()
