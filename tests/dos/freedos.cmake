# ANYKEY.COM under a real DOS kernel: the FreeDOS boot floppy booted in
# QEMU, the same suites as in DOSBox run there under BREAK ON, then under
# BREAK OFF, then again with HIGHREGS resident, and the keys suite, whose
# keys QEMU presses for real (run_freedos.sh, README.md). One boot runs
# them all; one test per case and phase checks what the case left.
#
# The boot floppy is not in the repository: its path is a cache variable,
# by default the environment's ANYKEY_FREEDOS_IMAGE, else the one beside
# the checkout. Where it is absent the run and every check skip, saying
# why; under CI=true the run fails instead, so CI never passes without them.
if(DEFINED ENV{ANYKEY_FREEDOS_IMAGE})
  set(freedos_default_image "$ENV{ANYKEY_FREEDOS_IMAGE}")
else()
  set(freedos_default_image "${PROJECT_SOURCE_DIR}/../shared/freedos/freedos-boot-1440k.img")
endif()
set(ANYKEY_FREEDOS_IMAGE "${freedos_default_image}"
    CACHE FILEPATH "The FreeDOS boot floppy of the FreeDOS tests; they skip where it is absent")
find_program(QEMU_I386_EXECUTABLE qemu-system-i386 REQUIRED)
find_program(MCOPY_EXECUTABLE mcopy REQUIRED)

add_host_program(press fixtures/press.cpp fixtures/child.cpp fixtures/child_hooks.S)
add_host_program(quit fixtures/quit.cpp)
add_host_program(highregs fixtures/highregs.cpp fixtures/high_halves.S)

set(freedos_work_dir ${CMAKE_CURRENT_BINARY_DIR}/freedos)
set(freedos_keys_file ${CMAKE_CURRENT_BINARY_DIR}/freedos_keys.txt)
# Pressed after every key case, for PRESS's own read: what that read gets
# shows whether the case left anything behind.
set(freedos_follow_up_key z)
set(freedos_follow_up_code 122)
# The screen each key case starts on, and where its prompt then stands.
set(freedos_key_screen 3 25 07h 10 0)
set(freedos_key_prompt 12 09h 0 12 52)
# A skipped run leaves its reason here; every check then skips too.
set(freedos_skipped ${freedos_work_dir}/skipped)
set(freedos_skip_code 77)

# freedos_key_case(NAME KEY qcode EXIT status [AHEAD]): a case of the keys
# suite (cases.cmake says what it checks).
function(freedos_key_case name)
  cmake_parse_arguments(PARSE_ARGV 1 CASE "AHEAD" "KEY;EXIT" "")
  set(command "PRESS \\ANYKEY.COM")
  if(CASE_AHEAD)
    string(APPEND command " AHEAD")
  endif()
  dos_case(${name} SUITE keys SCREEN ${freedos_key_screen} RUN "${command}" EXIT ${CASE_EXIT}
           PROMPT ${freedos_key_prompt})
  set_property(GLOBAL APPEND PROPERTY freedos_key_lines
               "keys ${name} ${CASE_KEY} ${freedos_follow_up_key}")
endfunction()

# freedos_suites(SUITE...): the batch that runs the suites (their own
# batches, dos_suite_batch) in the phases below, each in a folder of B: of
# its own, the run test and the checks. Only the keys suite's cases have
# facts from PRESS to check.
#
# The batch is built as text rather than as a list: its lines end in a
# backslash, which in a list would hide the separator behind it.
function(freedos_suites)
  set(newline "\r\n")
  set(text "@ECHO OFF${newline}PATH B:\\${newline}B:${newline}")
  # Phase: its name in the tests, its folders' prefix, and what is set up
  # before its suites run. HIGHREGS stays resident, so it comes last.
  set(phases on off highregs)
  set(on_prefix ON)
  set(on_setup "BREAK ON")
  set(on_break 1)
  set(off_prefix OFF)
  set(off_setup "BREAK OFF")
  set(off_break 0)
  set(highregs_prefix HR)
  set(highregs_setup "BREAK ON" "HIGHREGS")
  set(highregs_break 1)
  foreach(phase IN LISTS phases)
    foreach(line IN LISTS ${phase}_setup)
      string(APPEND text "${line}${newline}")
    endforeach()
    foreach(suite IN LISTS ARGN)
      if(phase STREQUAL "highregs" AND suite STREQUAL "keys")
        continue()  # its prompts never scroll: the hook would change nothing
      endif()
      string(TOUPPER ${suite} batch)
      set(dir ${${phase}_prefix}${batch})
      string(APPEND text "MD \\${dir}${newline}CD \\${dir}${newline}")
      foreach(file LEVEL.BAT INPUT.TXT EMPTY.TXT)
        string(APPEND text "COPY \\${file} ${file} >NUL${newline}")
      endforeach()
      string(APPEND text "MARK dir ${dir}${newline}CALL \\${batch}.BAT${newline}CD \\${newline}")
      get_property(cases GLOBAL PROPERTY dos_cases_${suite})
      foreach(name IN LISTS cases)
        get_property(check GLOBAL PROPERTY dos_check_${suite}_${name})
        if(suite STREQUAL "keys")
          list(APPEND check --facts ${freedos_work_dir}/facts/${dir}/${name}
                            --break ${${phase}_break} --next ${freedos_follow_up_code})
        endif()
        set(test dos_freedos_${phase}_${suite}_${name})
        add_test(NAME ${test}
          COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_case.sh
                  ${freedos_work_dir}/disk/${dir} ${check}
                  --problems ${freedos_work_dir}/problems/${dir}/${name}
                  --skipped-if ${freedos_skipped})
        set_tests_properties(${test} PROPERTIES
          FIXTURES_REQUIRED dos_freedos LABELS freedos SKIP_RETURN_CODE ${freedos_skip_code})
      endforeach()
    endforeach()
  endforeach()
  string(APPEND text "MARK end${newline}QUIT${newline}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/FREEDOS.BAT "${text}")

  get_property(key_lines GLOBAL PROPERTY freedos_key_lines)
  list(JOIN key_lines "\n" text)
  file(WRITE ${freedos_keys_file} "${text}\n")

  set(batches)
  foreach(suite IN LISTS ARGN)
    dos_suite_batch(${suite})
    string(TOUPPER ${suite} batch)
    list(APPEND batches ${CMAKE_CURRENT_BINARY_DIR}/${batch}.BAT)
  endforeach()
  add_test(NAME dos_freedos_run
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_freedos.sh ${freedos_work_dir}
            ${ANYKEY_FREEDOS_IMAGE} FREEDOS.BAT ${freedos_keys_file}
            ${CMAKE_CURRENT_BINARY_DIR}/FREEDOS.BAT ${batches} ${CMAKE_CURRENT_BINARY_DIR}/LEVEL.BAT
            ${dos_programs} ${CMAKE_BINARY_DIR}/PRESS.COM ${CMAKE_BINARY_DIR}/QUIT.COM
            ${CMAKE_BINARY_DIR}/HIGHREGS.COM ${dos_data})
  set_tests_properties(dos_freedos_run PROPERTIES
    FIXTURES_SETUP dos_freedos LABELS freedos TIMEOUT 900
    SKIP_RETURN_CODE ${freedos_skip_code} ENVIRONMENT QEMU=${QEMU_I386_EXECUTABLE})
endfunction()
