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

# A GStreamer plugin: shared library placed in the plugin folder, with
# exported symbols only where marked.
function(ks_add_gst_plugin target)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${KS_PLUGIN_DIR})
  # Bind the plugin's own calls to its own definitions, so two plugins that
  # carry the same layer can be loaded into one process without crossing.
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic ${KS_NO_UNDEFINED})
  install(TARGETS ${target} LIBRARY DESTINATION ${GST_PLUGINS_INSTALL_DIR})
endfunction()
