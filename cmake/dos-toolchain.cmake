# Toolchain for the MS-DOS build: the host's own GCC, emitting 16-bit
# real-mode code (-m16) for a 386 or later, with no C library at all.
# The result is a flat .COM image; see console/dos/CMakeLists.txt.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)

# Nothing can be linked without our own start-up stub and linker script,
# so CMake's compiler checks must stop at compiling.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -march=i386: DOSBox's CPU core does not know CMOV, the long NOPs or ENDBR.
# -mregparm=3: arguments in registers; every object here is built with it.
# Stack alignment of 4 keeps GCC from realigning a stack DOS hands us.
set(_anykey_dos_cpu "-m16 -march=i386 -mregparm=3 -mpreferred-stack-boundary=2")
set(CMAKE_CXX_FLAGS_INIT
    "${_anykey_dos_cpu} -Oz -ffreestanding -fno-exceptions -fno-rtti -fno-pie -fno-pic \
-fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables -fcf-protection=none \
-fno-threadsafe-statics -ffunction-sections -fdata-sections -fno-ident -malign-data=abi -fomit-frame-pointer")
# -Oz trades speed for bytes further than -Os: ANYKEY.COM has to stay
# within 1 KiB. MinSizeRel, the dos preset's build type, would add its own
# -Os after it, so here it adds only -DNDEBUG.
set(CMAKE_CXX_FLAGS_MINSIZEREL "-DNDEBUG" CACHE STRING "Flags for the MinSizeRel build")
set(CMAKE_ASM_FLAGS_INIT "${_anykey_dos_cpu}")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-m16 -nostdlib -static -no-pie -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments")
