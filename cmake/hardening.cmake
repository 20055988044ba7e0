# Hardening of the POSIX build, on by default: what Debian's own packages
# are built with, so that the binary in the .deb and the .rpm is as hard to
# exploit as its neighbours. Each flag is used where the compiler and the
# linker take it; a compiler that lacks one simply builds without it.
option(ANYKEY_HARDENING
  "PIE, stack protector, _FORTIFY_SOURCE, CET and full RELRO for the POSIX build" ON)
if(NOT ANYKEY_HARDENING)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

# Position-independent executables, so the program loads at a random
# address. The console's static libraries go into executables only, so they
# are compiled for PIE as well rather than for shared objects (-fPIC).
check_pie_supported(LANGUAGES CXX)
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
  add_compile_options(${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  add_link_options(${CMAKE_CXX_LINK_OPTIONS_PIE})
endif()

check_cxx_compiler_flag(-fstack-protector-strong ANYKEY_HAS_STACK_PROTECTOR_STRONG)
if(ANYKEY_HAS_STACK_PROTECTOR_STRONG)
  add_compile_options(-fstack-protector-strong)
endif()

# Control-flow protection (Intel CET) exists on x86 only.
check_cxx_compiler_flag(-fcf-protection ANYKEY_HAS_CF_PROTECTION)
if(ANYKEY_HAS_CF_PROTECTION)
  add_compile_options(-fcf-protection)
endif()

# Level 3 checks buffer sizes known only at run time and needs the compiler's
# __builtin_dynamic_object_size; without it, level 2. The C library's headers
# act on the macro only in an optimised build and warn otherwise, so Debug
# builds go without. -U first: some compilers define a level of their own.
check_cxx_source_compiles([[
#if !defined(__has_builtin) || !__has_builtin(__builtin_dynamic_object_size)
#error no __builtin_dynamic_object_size
#endif
int main() { return 0; }
]] ANYKEY_HAS_DYNAMIC_OBJECT_SIZE)
if(ANYKEY_HAS_DYNAMIC_OBJECT_SIZE)
  set(ANYKEY_FORTIFY_LEVEL 3)
else()
  set(ANYKEY_FORTIFY_LEVEL 2)
endif()
add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${ANYKEY_FORTIFY_LEVEL}>")

# Full RELRO: the loader resolves every symbol at start-up and then makes the
# relocated data read-only.
check_linker_flag(CXX "-Wl,-z,relro,-z,now" ANYKEY_HAS_FULL_RELRO)
if(ANYKEY_HAS_FULL_RELRO)
  add_link_options("-Wl,-z,relro,-z,now")
endif()
