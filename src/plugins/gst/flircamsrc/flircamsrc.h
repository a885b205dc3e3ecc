// Entry points of the "flircamsrc" plugin: live frames of a FLIR camera.
#pragma once

#include <gst/gst.h>

#include "gst_ksl_export.h"

G_BEGIN_DECLS

KSL_API const GstPluginDesc* gst_plugin_flircamsrc_get_desc(void);
// Registers the plugin statically, for applications that link libflircamsrc.
KSL_API void gst_plugin_flircamsrc_register(void);

G_END_DECLS
