# Fails unless PROGRAM, given PIPELINE, succeeds and prints exactly EXPECTED;
# EMULATOR (a command line, may be empty) runs it in cross builds.
#   cmake [-DEMULATOR=<command>] -DPROGRAM=<file> -DPIPELINE=<description> -DEXPECTED=<file>
#         -P check_output.cmake
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM} ${PIPELINE}
                OUTPUT_VARIABLE printed ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${status}):\n${errors}")
endif()
file(READ ${EXPECTED} expected)
if(NOT printed STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} printed:\n${printed}\ninstead of:\n${expected}${errors}")
endif()
