// Entry points of the "hikcamsrc" plugin: live frames of a Hikvision camera.
#pragma once

#include <gst/gst.h>

#include "gst_ksl_export.h"

G_BEGIN_DECLS

KSL_API const GstPluginDesc* gst_plugin_hikcamsrc_get_desc(void);
// Registers the plugin statically, for applications that link libhikcamsrc.
KSL_API void gst_plugin_hikcamsrc_register(void);

G_END_DECLS
