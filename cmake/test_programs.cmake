# anykey_program_path(<variable> <target> [INSTEAD <path>])
#
# Sets <variable> to the path by which a test that starts programs itself
# (through execve, or a shell's command line) starts <target>'s program:
# - INSTEAD <path>, when <path> is not empty: a program built elsewhere,
#   such as the static build's (it must exist by the time this configures);
# - in a build whose programs run under an emulator
#   (CMAKE_CROSSCOMPILING_EMULATOR, as qemu-user for another architecture),
#   a shell script beside the tests that execs the program under it, so
#   that whatever starts the path needs to know nothing of the emulator;
# - else the target's file.
function(anykey_program_path variable target)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "INSTEAD" "")
  if(arg_INSTEAD)
    if(NOT EXISTS "${arg_INSTEAD}")
      message(FATAL_ERROR "${arg_INSTEAD}, the program to test instead of ${target}, "
                          "does not exist: build it first")
    endif()
    set(${variable} "${arg_INSTEAD}" PARENT_SCOPE)
  elseif(CMAKE_CROSSCOMPILING_EMULATOR)
    set(command "")
    foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR ITEMS "$<TARGET_FILE:${target}>")
      string(APPEND command "'${word}' ")
    endforeach()
    set(launcher "${CMAKE_CURRENT_BINARY_DIR}/${target}-under-emulator")
    file(GENERATE OUTPUT "${launcher}"
      CONTENT "#!/bin/sh\nexec ${command}\"$@\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(${variable} "${launcher}" PARENT_SCOPE)
  else()
    set(${variable} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
  endif()
endfunction()
