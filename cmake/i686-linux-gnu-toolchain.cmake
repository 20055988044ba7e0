# 32-bit x86 Linux (glibc), with Debian's cross compiler. An x86-64 kernel
# runs its programs itself (IA-32 emulation), with the target's C and C++
# libraries from Debian's multiarch packages (libc6:i386, libstdc++6:i386).
set(anykey_cross_triplet i686-linux-gnu)
set(anykey_multiarch i386-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross-toolchain.cmake)
