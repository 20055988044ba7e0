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
#
# For a test that starts a copy of the program instead (as another user,
# who may not reach the build tree), it sets <variable>_FILE to the
# program's own file and <variable>_EMULATOR to what runs it: the
# emulator's words parted by spaces, or nothing.
function(anykey_program_path variable target)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "INSTEAD" "")
  set(emulator "")
  if(arg_INSTEAD)
    if(NOT EXISTS "${arg_INSTEAD}")
      message(FATAL_ERROR "${arg_INSTEAD}, the program to test instead of ${target}, "
                          "does not exist: build it first")
    endif()
    set(file "${arg_INSTEAD}")
    set(path "${arg_INSTEAD}")
  elseif(CMAKE_CROSSCOMPILING_EMULATOR)
    set(file "$<TARGET_FILE:${target}>")
    set(command "")
    foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
      if(word MATCHES "[ \t\n]")
        message(FATAL_ERROR "the emulator's word '${word}' holds a blank, "
                            "which the tests cannot tell from the space between words")
      endif()
      string(APPEND command "'${word}' ")
    endforeach()
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
    set(path "${CMAKE_CURRENT_BINARY_DIR}/${target}-under-emulator")
    file(GENERATE OUTPUT "${path}"
      CONTENT "#!/bin/sh\nexec ${command}'${file}' \"$@\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    set(file "$<TARGET_FILE:${target}>")
    set(path "${file}")
  endif()
  set(${variable} "${path}" PARENT_SCOPE)
  set(${variable}_FILE "${file}" PARENT_SCOPE)
  set(${variable}_EMULATOR "${emulator}" PARENT_SCOPE)
endfunction()
