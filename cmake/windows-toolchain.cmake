# Toolchain for the Windows build: Debian's mingw-w64 cross compiler for
# x86_64 (g++-mingw-w64-x86-64-win32), with no C runtime at all: the program
# imports KERNEL32.dll and nothing else. See console/windows/CMakeLists.txt.
#
# x86_64 only: under a 64-bit-only wine an i686 program prints nothing and
# exits 0, which a test would take for a pass.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(anykey_mingw x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${anykey_mingw}-g++-win32 ${anykey_mingw}-g++ REQUIRED)
# The resource compiler, for each program's version resource and manifest.
find_program(CMAKE_RC_COMPILER NAMES ${anykey_mingw}-windres REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${anykey_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Nothing links without our own entry point, so CMake's compiler checks
# must stop at compiling.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -fno-tree-loop-distribute-patterns: GCC would otherwise turn our own loops
# into calls to strlen and memset, which only a C runtime has. No
# -fdata-sections: the linker would put the zeroed .bss.* sections into
# .data, where they take room in the file. -nostdinc++: no program here uses
# the C++ library, and its headers are not the ones windows.h expects: its
# intrinsics (mm_malloc.h) include <stdlib.h> for malloc, which since g++ 14
# the C++ library's <stdlib.h> leaves out under -ffreestanding; mingw-w64's
# own has it.
set(CMAKE_CXX_FLAGS_INIT
    "-Os -ffreestanding -nostdinc++ -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables \
-fno-unwind-tables -fno-stack-protector -fno-threadsafe-statics \
-fno-tree-loop-distribute-patterns -ffunction-sections -fno-ident")
# -s: no symbol table in the file. No time stamp, so a build is reproducible.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-nostdlib -nostartfiles -static -s -Wl,--gc-sections -Wl,--subsystem,console \
-Wl,--no-insert-timestamp")
# Instead of the platform's list of system libraries.
set(CMAKE_CXX_STANDARD_LIBRARIES "-lkernel32" CACHE STRING "Libraries every program links")
