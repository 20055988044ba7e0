# cmake -DCHANGELOG=file -DFORMAT=debian|rpm -DOUTPUT=file -P changelog_convert.cmake
# Writes CHANGELOG in the package format, for changelog.sh; the package is
# "demo", the maintainer "A Maintainer <a@example.org>", the RPM release 3.
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/changelog.cmake)
set(maintainer "A Maintainer <a@example.org>")
if(FORMAT STREQUAL "debian")
  changelog_to_debian(${CHANGELOG} demo "${maintainer}" text)
else()
  changelog_to_rpm(${CHANGELOG} "${maintainer}" 3 text)
endif()
file(WRITE ${OUTPUT} "${text}")
