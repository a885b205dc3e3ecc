# Fails unless LIBRARY exports exactly the camera layer's interface and the
# entry points of PLUGIN (names starting with "_" belong to the toolchain).
#   cmake -DNM=<nm> -DLIBRARY=<file> -DPLUGIN=<name> -DEXPECTED=<list> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(exported "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^ ]+" name "${line}")
  if(name AND NOT name MATCHES "^_")
    list(APPEND exported ${name})
  endif()
endforeach()

file(STRINGS ${EXPECTED} expected REGEX "^[a-z]")
list(APPEND expected gst_plugin_${PLUGIN}_get_desc gst_plugin_${PLUGIN}_register)
list(SORT exported)
list(SORT expected)
if(NOT exported STREQUAL expected)
  set(extra ${exported})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${exported})
  message(FATAL_ERROR "${LIBRARY}: exported but not expected: ${extra}; expected but missing: "
                      "${missing}")
endif()
