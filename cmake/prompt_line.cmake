# anykey_prompt_line(<variable>)
#
# Sets <variable> to the prompt line the program writes, read from the
# header it is built with (src/prompt.h), for the checks that look for it
# on a screen the tests cannot include a header into (DOSBox's, the Linux
# console's). Only a plain string literal is understood: an escape in it
# stops the configuration rather than give the checks another text.
function(anykey_prompt_line variable)
  set(header ${PROJECT_SOURCE_DIR}/src/prompt.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  file(READ ${header} source)
  if(NOT source MATCHES "kPromptLine\\[\\] =[ \t\r\n]*\"([^\"\\]*)\"")
    message(FATAL_ERROR "${header}: no kPromptLine as one plain string literal")
  endif()
  set(${variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
