// Entry points of the "kstrans" plugin.
#pragma once

#include <gst/gst.h>

#include "kstrans_export.h"

G_BEGIN_DECLS

KSTRANS_API const GstPluginDesc* gst_plugin_kstrans_get_desc(void);
// Registers the plugin statically, for applications that link libkstrans.
KSTRANS_API void gst_plugin_kstrans_register(void);
// Registers the six translator elements; FALSE at the first that fails.
KSTRANS_API gboolean plugin_init(GstPlugin* plugin);

G_END_DECLS
