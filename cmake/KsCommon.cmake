# Flags and helpers shared by every target of the project.

add_compile_options(
  -Wall -Wextra -Wshadow -Wno-unused-parameter
  # The decoders' arithmetic is defined step by step in single precision;
  # contracting into fused multiply-add changes results.
  -ffp-contract=off)
# Field boards run GLib 2.56 and GStreamer 1.14: newer GLib calls warn.
add_compile_definitions(
  GLIB_VERSION_MIN_REQUIRED=GLIB_VERSION_2_56
  GLIB_VERSION_MAX_ALLOWED=GLIB_VERSION_2_56)

if(KS_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# A GStreamer plugin: shared library placed in the plugin folder, with
# exported symbols only where marked.
function(ks_add_gst_plugin target)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${KS_PLUGIN_DIR})
  # Bind the plugin's own calls to its own definitions, so two plugins that
  # carry the same layer can be loaded into one process without crossing.
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
  install(TARGETS ${target} LIBRARY DESTINATION ${GST_PLUGINS_INSTALL_DIR})
endfunction()
