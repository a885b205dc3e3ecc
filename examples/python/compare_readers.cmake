# Fails unless the Python reader, given PIPELINE, prints what the C++ reader
# prints on the same frames. The metas carry no element name, so the C++
# lines that name it ("  from kstransssd0:") and the results per frame
# ("frame 0: 1 result(s)" becomes "frame 0:") are left out of the comparison.
#   cmake -DPYTHON=<interpreter> -DSCRIPT=<read_results.py> -DPROGRAM=<read_results>
#         -DPIPELINE=<description> -P compare_readers.cmake
foreach(reader IN ITEMS cpp python)
  if(reader STREQUAL "cpp")
    set(command ${PROGRAM})
  else()
    set(command ${PYTHON} ${SCRIPT})
  endif()
  execute_process(COMMAND ${command} ${PIPELINE}
                  OUTPUT_VARIABLE printed_${reader} ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${command} failed (${status}):\n${errors}")
  endif()
endforeach()
string(REGEX REPLACE "(^|\n)(frame [0-9]+): [0-9]+ result\\(s\\)" "\\1\\2:" expected
       "${printed_cpp}")
string(REGEX REPLACE "(^|\n)  from [^\n]*:\n" "\\1" expected "${expected}")
if(NOT expected MATCHES "box|class|map")
  message(FATAL_ERROR "the C++ reader printed no result:\n${printed_cpp}")
endif()
if(NOT printed_python STREQUAL expected)
  message(FATAL_ERROR "the Python reader printed:\n${printed_python}\ninstead of:\n${expected}")
endif()
