# Read after CMake's platform rules (CMAKE_USER_MAKE_RULES_OVERRIDE, set by
# zig-toolchain.cmake). CMake asks Apple's linker for its search paths with
# -Wl,-v; zig's linker has no such option and fails the compile, so the
# compiler alone is asked.
set(CMAKE_C_VERBOSE_FLAG "-v")
set(CMAKE_CXX_VERBOSE_FLAG "-v")

# Programs are linked by zig's C driver. Its C++ driver would first build
# libc++ for the target (minutes, on a machine that has not yet) to link
# none of it: the program needs nothing of the C++ library at run time (no
# exceptions, no RTTI, no library calls), and should it ever come to need
# something, the link now fails instead of taking it in.
set(CMAKE_CXX_LINK_EXECUTABLE
  "\"${ANYKEY_ZIG}\" cc --target=${ANYKEY_ZIG_TARGET} ${anykey_zig_link_mode} <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")

# Static libraries are made by zig's own archiver, which writes the archive
# format of the target's objects: Mach-O wants a BSD symbol table, which
# zig's linker reads, and GNU ar, which CMake takes on a machine without an
# unversioned llvm-ar of the right version, writes its own.
set(CMAKE_CXX_ARCHIVE_CREATE "\"${ANYKEY_ZIG}\" ar qc <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "\"${ANYKEY_ZIG}\" ar q <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_FINISH "\"${ANYKEY_ZIG}\" ranlib <TARGET>")
