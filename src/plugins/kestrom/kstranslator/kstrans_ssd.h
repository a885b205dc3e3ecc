/*
 * Declares the SSD detection element's GObject type and the function registering it with a
 * GStreamer plugin.
 */
#pragma once

#include <gst/gst.h>

#include "kstrans_export.h"

G_BEGIN_DECLS

#define KSTRANS_TYPE_SSD (kstrans_ssd_get_type())
KSTRANS_API GType kstrans_ssd_get_type(void);
G_DECLARE_FINAL_TYPE(KstransSSD, kstrans_ssd, KSTRANS, SSD, GstElement)
KSTRANS_API gboolean kstrans_ssd_plugin_init(GstPlugin* plugin);

G_END_DECLS
