# Read after CMake's platform rules (CMAKE_USER_MAKE_RULES_OVERRIDE, set by
# zig-toolchain.cmake). CMake asks Apple's linker for its search paths with
# -Wl,-v; zig's linker has no such option and fails the compile, so the
# compiler alone is asked.
set(CMAKE_C_VERBOSE_FLAG "-v")
set(CMAKE_CXX_VERBOSE_FLAG "-v")
