# Installs the build into a fresh temporary prefix and checks what lands
# where: the plugins in the GStreamer plugin folder, none of the stand-ins in
# the library folder unless asked (and then only in their private folder), and
# pkg-config files that a user's program compiles, links and runs with.
cmake_minimum_required(VERSION 3.18)

function(fail)
  string(JOIN " " text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  fail("cmake --install failed:\n${out}")
endif()

# The plugins: a camera plugin only with an SDK it can load, a vendor's or
# the stand-in installed beside it (CAMERAS, comma-separated).
string(REPLACE "," ";" cameras "${CAMERAS}")
foreach(plugin IN ITEMS kstrans flircamsrc hikcamsrc)
  set(expected TRUE)
  if(NOT plugin STREQUAL "kstrans" AND NOT plugin IN_LIST cameras)
    set(expected FALSE)
  endif()
  if(expected AND NOT EXISTS ${PREFIX}/${PLUGINDIR}/lib${plugin}.so)
    fail("lib${plugin}.so is not in ${PREFIX}/${PLUGINDIR}")
  elseif(NOT expected AND EXISTS ${PREFIX}/${PLUGINDIR}/lib${plugin}.so)
    fail("lib${plugin}.so was installed without an SDK it can load")
  endif()
  # gst-inspect-1.0 of the installed tree alone shows what was installed.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env GST_PLUGIN_SYSTEM_PATH_1_0=
                          GST_PLUGIN_PATH_1_0=${PREFIX}/${PLUGINDIR}
                          GST_REGISTRY_1_0=${PREFIX}/registry.bin ${GST_INSPECT} ${plugin}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected AND NOT status EQUAL 0)
    fail("gst-inspect-1.0 ${plugin} fails on the installed tree:\n${out}")
  elseif(NOT expected AND status EQUAL 0)
    fail("gst-inspect-1.0 ${plugin} finds a plugin that was not installed:\n${out}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E env GST_PLUGIN_SYSTEM_PATH_1_0=
                        GST_PLUGIN_PATH_1_0=${PREFIX}/${PLUGINDIR}
                        GST_REGISTRY_1_0=${PREFIX}/registry.bin ${GST_INSPECT} -b
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT out MATCHES "Total count: 0 blacklisted files")
  fail("the installed tree holds a plugin that does not load:\n${out}")
endif()
file(GLOB_RECURSE platform_plugin ${PREFIX}/*libksplatform.so*)
if(PLATFORM AND NOT platform_plugin)
  fail("the platform stand-in plugin was asked for and not installed")
elseif(NOT PLATFORM AND platform_plugin)
  fail("the platform stand-in plugin was installed unasked: ${platform_plugin}")
endif()

# The stand-in SDKs: nowhere, or in their private folder only.
file(GLOB_RECURSE standins ${PREFIX}/*libSpinnaker_C.so* ${PREFIX}/*libMvCameraControl.so*
     ${PREFIX}/*libkscamsim.so* ${PREFIX}/*SpinnakerC.h ${PREFIX}/*MvCameraControl.h
     ${PREFIX}/*camsim.h)
foreach(file IN LISTS standins)
  if(NOT STANDINS)
    fail("a stand-in SDK file was installed unasked: ${file}")
  endif()
  if(NOT file MATCHES "^${PREFIX}/(${STANDIN_DIR}|${INCLUDEDIR}/kestrom/camera-sdk)/")
    fail("a stand-in SDK file lies outside its private folder: ${file}")
  endif()
endforeach()
if(STANDINS)
  list(LENGTH standins count)
  if(NOT count EQUAL 6)
    fail("expected the three stand-in libraries and their headers, found: ${standins}")
  endif()
endif()

# pkg-config finds the headers and libraries, and a program built with
# nothing else links and runs.
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs kstrans gstksmeta RESULT_VARIABLE status
                OUTPUT_VARIABLE flags ERROR_VARIABLE error OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  fail("pkg-config does not find kstrans and gstksmeta: ${error}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
# Libraries by name, so the file holds on another machine's layout.
foreach(flag IN LISTS flags)
  if(flag MATCHES "^/.*\\.(so|a)(\\..*)?$")
    fail("pkg-config names a library by its path: ${flag}")
  endif()
endforeach()
foreach(header IN ITEMS trans_map.h gstopencvutils.h gstksmeta_read.h inference_result.h)
  set(found FALSE)
  foreach(flag IN LISTS flags)
    if(flag MATCHES "^-I(.*)")
      if(EXISTS "${CMAKE_MATCH_1}/${header}")
        set(found TRUE)
      endif()
    endif()
  endforeach()
  if(NOT found)
    fail("no -I folder of pkg-config holds ${header}: ${flags}")
  endif()
endforeach()
foreach(library IN ITEMS kstrans gstksmeta)
  set(found FALSE)
  foreach(flag IN LISTS flags)
    if(flag MATCHES "^-L(${PREFIX}/.*)")
      if(EXISTS "${CMAKE_MATCH_1}/lib${library}.so")
        set(found TRUE)
      endif()
    endif()
  endforeach()
  if(NOT found)
    fail("no -L folder of pkg-config under the prefix holds lib${library}.so: ${flags}")
  endif()
endforeach()
set(program ${PREFIX}_user)
execute_process(COMMAND ${CXX} -std=c++17 ${PROGRAM} -o ${program} ${flags}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  fail("a program does not build with the pkg-config flags:\n${out}")
endif()
execute_process(COMMAND ${program} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  fail("the program built with the pkg-config flags does not run (${status}):\n${out}")
endif()
message(STATUS "installed as expected; ${out}")
