# The MS-DOS build: src/main.cpp against the console in console/dos,
# linked into a flat .COM image. Included from the top-level CMakeLists.txt
# when cmake/dos-toolchain.cmake has set ANYKEY_DOS.
enable_language(ASM)

set(ANYKEY_DOS_LINKER_SCRIPT ${PROJECT_SOURCE_DIR}/console/dos/com.ld)

# The start-up stub, the BIOS calls and the console, linked into every
# program; --gc-sections drops what a program does not use.
add_library(console_dos OBJECT
  console/dos/start.S
  console/dos/bios.S
  console/dos/console.cpp
)
target_include_directories(console_dos PUBLIC
  ${PROJECT_SOURCE_DIR}/console
  ${PROJECT_SOURCE_DIR}/console/dos
)

# add_com_program(NAME SOURCE...) builds NAME.COM in the top of the build
# tree from the ELF file the linker writes.
function(add_com_program name)
  string(TOLOWER ${name} target)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE console_dos)
  target_link_options(${target} PRIVATE -Wl,-T,${ANYKEY_DOS_LINKER_SCRIPT})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ANYKEY_DOS_LINKER_SCRIPT})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${CMAKE_BINARY_DIR}/${name}.COM
    BYPRODUCTS ${CMAKE_BINARY_DIR}/${name}.COM
    VERBATIM)
endfunction()

add_com_program(ANYKEY src/main.cpp)
target_include_directories(anykey PRIVATE ${PROJECT_SOURCE_DIR}/src)

include(CTest)
if(BUILD_TESTING)
  add_subdirectory(tests/dos)
endif()
