# 64-bit Arm Linux (glibc), with Debian's cross compiler. Its programs and
# tests run here under qemu-user, with the target's C and C++ libraries
# from Debian's multiarch packages (libc6:arm64, libstdc++6:arm64), which
# the emulator finds where the programs ask for them (/lib/ld-linux-aarch64.so.1).
set(anykey_cross_triplet aarch64-linux-gnu)
set(anykey_multiarch aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
# By its full path: tests start it with environments of their own.
find_program(ANYKEY_QEMU_AARCH64 qemu-aarch64 REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ANYKEY_QEMU_AARCH64})
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross-toolchain.cmake)
