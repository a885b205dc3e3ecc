# Lays the stand-in SDKs out in folders of their own, as a vendor's install
# would be, points the SDK options of a fresh configure at them and builds the
# two camera plugins: the configure summary must name those folders, the
# build must not build the project's stand-ins, and each plugin must link the
# library from its folder.
cmake_minimum_required(VERSION 3.18)

function(fail)
  string(JOIN " " text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(sdk_root ${WORK_DIR}/opt)
foreach(sdk IN ITEMS SPINNAKER MVS)
  string(TOLOWER ${sdk} folder)
  file(MAKE_DIRECTORY ${sdk_root}/${folder}/include ${sdk_root}/${folder}/lib)
  file(COPY ${${sdk}_HEADER} DESTINATION ${sdk_root}/${folder}/include)
  # The camera model the stand-in needs travels with it.
  file(COPY ${${sdk}_LIBRARY} ${CAMSIM_LIBRARY} DESTINATION ${sdk_root}/${folder}/lib)
  get_filename_component(name ${${sdk}_LIBRARY} NAME)
  set(${sdk}_COPY ${sdk_root}/${folder}/lib/${name})
endforeach()

set(build ${WORK_DIR}/build)
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -DCMAKE_BUILD_TYPE=Debug
          -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
          -DKS_WERROR=${WERROR} -DKS_BUILD_TESTS=OFF -DKS_BUILD_BENCH=OFF
          -DKS_SPINNAKER_INCLUDE_DIR=${sdk_root}/spinnaker/include
          -DKS_SPINNAKER_LIBRARY=${SPINNAKER_COPY}
          -DKS_MVS_INCLUDE_DIR=${sdk_root}/mvs/include -DKS_MVS_LIBRARY=${MVS_COPY}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  fail("configuring with the SDK options failed:\n${out}")
endif()
foreach(line IN ITEMS
        "flircamsrc: Spinnaker SDK ${SPINNAKER_COPY} with ${sdk_root}/spinnaker/include/SpinnakerC.h"
        "hikcamsrc: MVS SDK ${MVS_COPY} with ${sdk_root}/mvs/include/MvCameraControl.h")
  string(FIND "${out}" "${line}" at)
  if(at EQUAL -1)
    fail("the configure summary lacks \"${line}\":\n${out}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target flircamsrc hikcamsrc -j 2
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  fail("building the camera plugins against the SDK folders failed:\n${out}")
endif()
file(GLOB built_standins ${build}/lib/libSpinnaker_C.so* ${build}/lib/libMvCameraControl.so*)
if(built_standins)
  fail("the project's stand-ins were built although the options name an SDK: ${built_standins}")
endif()

foreach(plugin_sdk IN ITEMS "flircamsrc;SPINNAKER" "hikcamsrc;MVS")
  list(GET plugin_sdk 0 plugin)
  list(GET plugin_sdk 1 sdk)
  execute_process(COMMAND ${OBJDUMP} -p ${build}/plugins/lib${plugin}.so
                  RESULT_VARIABLE status OUTPUT_VARIABLE dynamic ERROR_VARIABLE dynamic)
  get_filename_component(name ${${sdk}_COPY} NAME)
  get_filename_component(folder ${${sdk}_COPY} DIRECTORY)
  if(NOT dynamic MATCHES "NEEDED +${name}")
    fail("lib${plugin}.so does not need ${name}:\n${dynamic}")
  endif()
  if(NOT dynamic MATCHES "(RUNPATH|RPATH) +[^\n]*${folder}")
    fail("lib${plugin}.so does not find its SDK in ${folder}:\n${dynamic}")
  endif()
endforeach()
message(STATUS "both camera plugins built against the SDKs in ${sdk_root}")
