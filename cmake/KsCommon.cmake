# Flags and helpers shared by every target of the project.

add_compile_options(
  -Wall -Wextra -Wshadow -Wno-unused-parameter
  # The decoders' arithmetic is defined step by step in single precision;
  # contracting into fused multiply-add changes results.
  -ffp-contract=off)
if(KS_WERROR)
  add_compile_options(-Werror)
endif()
# Field boards run GLib 2.56 and GStreamer 1.14: newer GLib calls warn.
add_compile_definitions(
  GLIB_VERSION_MIN_REQUIRED=GLIB_VERSION_2_56
  GLIB_VERSION_MAX_ALLOWED=GLIB_VERSION_2_56)

if((KS_SANITIZE AND KS_TSAN) OR (KS_FUZZ AND KS_TSAN))
  message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
endif()
if(KS_SANITIZE OR KS_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KS_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(KS_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KS_FUZZ needs clang (libFuzzer): CC=clang CXX=clang++")
  endif()
  # Coverage for the fuzzers in everything; only the fuzz programs get main().
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
# Clang links sanitizer runtimes into programs only, so sanitized shared
# libraries keep undefined runtime symbols until the program loads them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (KS_SANITIZE OR KS_FUZZ OR KS_TSAN))
  set(KS_NO_UNDEFINED "")
else()
  set(KS_NO_UNDEFINED "-Wl,--no-undefined")
endif()

# ks_install_rpath(<variable> FROM <folder> TO <folder>): the RUNPATH entry
# by which a binary installed in FROM finds libraries in TO ($ORIGIN-relative;
# folders relative to the prefix).
function(ks_install_rpath var)
  cmake_parse_arguments(R "" "FROM;TO" "" ${ARGN})
  foreach(end FROM TO)
    if(IS_ABSOLUTE "${R_${end}}")
      set(${end}_path "${R_${end}}")
    else()
      set(${end}_path "${CMAKE_INSTALL_PREFIX}/${R_${end}}")
    endif()
  endforeach()
  file(RELATIVE_PATH relative "${FROM_path}" "${TO_path}")
  if(relative STREQUAL "")
    set(${var} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${var} "$ORIGIN/${relative}" PARENT_SCOPE)
  endif()
endfunction()

# ks_add_gst_plugin(<target> [STANDIN] [NO_INSTALL] <sources>...): a GStreamer
# plugin, a shared library placed in the plugin folder, with exported symbols
# only where marked. It installs to KS_PLUGIN_INSTALL_DIR; a STANDIN plugin
# (one standing in for the platform) only with KS_INSTALL_PLATFORM_STANDIN, a
# NO_INSTALL one never (it could not load where it would be installed).
function(ks_add_gst_plugin target)
  cmake_parse_arguments(P "STANDIN;NO_INSTALL" "" "" ${ARGN})
  add_library(${target} SHARED ${P_UNPARSED_ARGUMENTS})
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${KS_PLUGIN_DIR}
    INSTALL_RPATH "${KS_PLUGIN_INSTALL_RPATH}")
  # Bind the plugin's own calls to its own definitions, so two plugins that
  # carry the same layer can be loaded into one process without crossing.
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic ${KS_NO_UNDEFINED})
  if((NOT P_STANDIN OR KS_INSTALL_PLATFORM_STANDIN) AND NOT P_NO_INSTALL)
    install(TARGETS ${target} LIBRARY DESTINATION ${KS_PLUGIN_INSTALL_DIR})
  endif()
endfunction()
