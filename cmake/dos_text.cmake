# keblo_dos_text(IN OUT): IN, a text file of this tree, as DOS and Windows
# users read text: CR LF lines. The docs it takes are ASCII and at most 79
# columns wide, so that COMMAND.COM's TYPE and Notepad show them as they
# are; one that is not stops the build.
function(keblo_dos_text in out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${in})
  file(READ ${in} text)
  string(REGEX MATCH "[^\n\r -~]" odd "${text}")
  if(NOT odd STREQUAL "")
    message(FATAL_ERROR "${in}: not ASCII, and so not for DOS")
  endif()
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPEAT "[^\n]" 80 too_wide)
  string(REGEX MATCH "${too_wide}" wide "${text}")
  if(NOT wide STREQUAL "")
    message(FATAL_ERROR "${in}: a line wider than 79 columns")
  endif()
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${out} "${text}")
endfunction()
