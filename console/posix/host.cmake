# What the whole build needs for a terminal program, before any target:
# the hardening Debian's own packages are built with (cmake/hardening.cmake),
# for the program and everything built beside it.
include(hardening)
