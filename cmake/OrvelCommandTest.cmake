# Runs one command of a command test and checks both what it prints and how it ends (see
# orvel_command_test in OrvelTargets.cmake): a message alone would pass a crash (139) or a program
# that is not there (127), and an exit code alone a wrong message.
#   cmake -DEXPECTED_EXIT=<code> -DEXPECTED_OUTPUT=<regex> -P OrvelCommandTest.cmake -- COMMAND [ARG...]
# The regex is CMake's, as ctest's PASS_REGULAR_EXPRESSION, over standard output and error together.
set(_command)
set(_after_separator FALSE)
math(EXPR _last "${CMAKE_ARGC} - 1")
foreach(_i RANGE ${_last})
  if(_after_separator)
    # An argument's own semicolons (a shell line) must not split it into list elements.
    string(REPLACE ";" "\\;" _argument "${CMAKE_ARGV${_i}}")
    list(APPEND _command "${_argument}")
  elseif(CMAKE_ARGV${_i} STREQUAL "--")
    set(_after_separator TRUE)
  endif()
endforeach()
if(NOT _command OR NOT DEFINED EXPECTED_EXIT OR NOT DEFINED EXPECTED_OUTPUT)
  message(FATAL_ERROR "usage: cmake -DEXPECTED_EXIT=<code> -DEXPECTED_OUTPUT=<regex> -P ${CMAKE_CURRENT_LIST_FILE} -- COMMAND...")
endif()

execute_process(COMMAND ${_command} RESULT_VARIABLE _exit OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
message("${_output}")
set(_faults)
if(NOT _exit STREQUAL EXPECTED_EXIT)
  list(APPEND _faults "ended with ${_exit}, expected exit code ${EXPECTED_EXIT}")
endif()
if(NOT _output MATCHES "${EXPECTED_OUTPUT}")
  list(APPEND _faults "printed no match for ${EXPECTED_OUTPUT}")
endif()
if(_faults)
  list(JOIN _faults ", and " _faults)
  list(JOIN _command " " _shown)
  string(REPLACE "\\;" ";" _shown "${_shown}")
  message(FATAL_ERROR "${_shown}: ${_faults}")
endif()
