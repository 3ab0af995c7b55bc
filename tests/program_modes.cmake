# Records the modes of the built programs, or checks that they still are the
# recorded ones, so that a test run which changes them (a clean-up that
# follows a symbolic link, say) is caught.
#   cmake -DACTION=record|check -DRECORD=file -DPROGRAMS=a;b;... -P program_modes.cmake
execute_process(COMMAND stat -c "%a %n" ${PROGRAMS}
  OUTPUT_VARIABLE modes RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "stat failed (${result}): ${PROGRAMS}")
endif()

if(ACTION STREQUAL "record")
  file(WRITE ${RECORD} "${modes}")
elseif(ACTION STREQUAL "check")
  file(READ ${RECORD} recorded)
  if(NOT modes STREQUAL recorded)
    message(FATAL_ERROR "the programs' modes changed during the tests:\n"
      "built:\n${recorded}now:\n${modes}")
  endif()
else()
  message(FATAL_ERROR "ACTION must be record or check")
endif()
