# What every Debian cross build of the terminal program shares; included by
# the <triplet>-toolchain.cmake files after they set:
#   anykey_cross_triplet     the triplet of Debian's cross compiler
#                            (package g++-<triplet>)
#   anykey_multiarch         Debian's name for the architecture's library
#                            directory, /usr/lib/<multiarch>
#   CMAKE_SYSTEM_PROCESSOR   as uname -m says on such a machine
# The libraries that the tests link (GoogleTest, libvterm) are the target's
# own, from Debian's multiarch packages (libgtest-dev:<arch>,
# libvterm-dev:<arch>). The cross compiler searches their directory itself,
# and CMake finds them there by the library architecture it asks the
# compiler for, never this machine's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${anykey_cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${anykey_cross_triplet}-g++)

# pkg-config reads the target's .pc files, not this machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${anykey_multiarch}/pkgconfig:/usr/share/pkgconfig")
