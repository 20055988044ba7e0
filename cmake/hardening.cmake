# Hardening of the POSIX build, on by default: what Debian's own packages
# are built with, so that the binary in the .deb and the .rpm is as hard to
# exploit as its neighbours. Each flag is used where the compiler and the
# linker take it; a compiler that lacks one simply builds without it.
option(ANYKEY_HARDENING
  "PIE, stack protector, _FORTIFY_SOURCE, CET and full RELRO for the POSIX build" ON)
if(NOT ANYKEY_HARDENING)
  return()
endif()

# Each feature defers to the builder: where the flags it was given already
# choose a feature, on or off, that choice stands and nothing is added
# here. A distribution's package build passes its own (dpkg-buildflags
# gives -D_FORTIFY_SOURCE=2 and -fstack-protector-strong, for instance),
# and a flag added here would come after them on the command line and win.
# The builder's flags are CMAKE_CXX_FLAGS (initialised from CXXFLAGS) and
# the build type's own, and CMAKE_EXE_LINKER_FLAGS (from LDFLAGS).
string(TOUPPER "${CMAKE_BUILD_TYPE}" anykey_build_type)
set(anykey_builder_compile_flags
  "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${anykey_build_type}} $ENV{CXXFLAGS}")
set(anykey_builder_link_flags
  "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${anykey_build_type}} $ENV{LDFLAGS}")

# Sets OUT_VAR to whether the builder's FLAGS match PATTERN.
macro(builder_chose out_var flags pattern)
  if(" ${flags} " MATCHES "${pattern}")
    set(${out_var} TRUE)
  else()
    set(${out_var} FALSE)
  endif()
endmacro()
# A static link (-static) is a choice about PIE too.
builder_chose(builder_pie "${anykey_builder_compile_flags} ${anykey_builder_link_flags}"
  "[ ,](-f(no-)?(pie|PIE)|-(no-)?pie|-static(-pie)?)[ ,]")
builder_chose(builder_stack_protector "${anykey_builder_compile_flags}" " -f(no-)?stack-protector")
builder_chose(builder_cf_protection "${anykey_builder_compile_flags}" " -f(no-)?cf-protection")
builder_chose(builder_fortify "${anykey_builder_compile_flags}" "_FORTIFY_SOURCE")
builder_chose(builder_relro "${anykey_builder_link_flags}" "[ ,]-z[ ,]?(relro|norelro)[ ,]")
builder_chose(builder_bind_now "${anykey_builder_link_flags}" "[ ,]-z[ ,]?(now|lazy)[ ,]")

# _FORTIFY_SOURCE is a preprocessor macro, which builders also set in
# CPPFLAGS, or only in CFLAGS. CMake passes neither to a C++ compile, so
# the words that set it there are passed on here: the builder's level is
# the one the program gets.
separate_arguments(anykey_builder_fortify UNIX_COMMAND "$ENV{CPPFLAGS} $ENV{CFLAGS}")
list(FILTER anykey_builder_fortify INCLUDE REGEX "_FORTIFY_SOURCE")
list(REMOVE_DUPLICATES anykey_builder_fortify)

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

# Position-independent executables, so the program loads at a random
# address. The console's static libraries go into executables only, so they
# are compiled for PIE as well rather than for shared objects (-fPIC). Only
# executables are linked so: a shared module linked with -pie after -shared
# is an executable to GCC 16, which then wants a main.
check_pie_supported(LANGUAGES CXX)
if(CMAKE_CXX_LINK_PIE_SUPPORTED AND NOT builder_pie)
  add_compile_options(${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${CMAKE_CXX_LINK_OPTIONS_PIE}>")
endif()

check_cxx_compiler_flag(-fstack-protector-strong ANYKEY_HAS_STACK_PROTECTOR_STRONG)
if(ANYKEY_HAS_STACK_PROTECTOR_STRONG AND NOT builder_stack_protector)
  add_compile_options(-fstack-protector-strong)
endif()

# Control-flow protection (Intel CET) exists on x86 only.
check_cxx_compiler_flag(-fcf-protection ANYKEY_HAS_CF_PROTECTION)
if(ANYKEY_HAS_CF_PROTECTION AND NOT builder_cf_protection)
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
if(anykey_builder_fortify AND NOT builder_fortify)
  add_compile_options(${anykey_builder_fortify})
elseif(NOT builder_fortify)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${ANYKEY_FORTIFY_LEVEL}>")
endif()

# Full RELRO: the loader resolves every symbol at start-up and then makes the
# relocated data read-only.
check_linker_flag(CXX "-Wl,-z,relro,-z,now" ANYKEY_HAS_FULL_RELRO)
if(ANYKEY_HAS_FULL_RELRO AND NOT builder_relro)
  add_link_options("-Wl,-z,relro")
endif()
if(ANYKEY_HAS_FULL_RELRO AND NOT builder_bind_now)
  add_link_options("-Wl,-z,now")
endif()
