/*
 * Declares the segmentation element's GObject type and the function that registers it with a
 * GStreamer plugin.
 */
#pragma once

#include <gst/gst.h>

#include "kstrans_export.h"

G_BEGIN_DECLS

#define KSTRANS_TYPE_SEGMENT (kstrans_segment_get_type())
KSTRANS_API GType kstrans_segment_get_type(void);
G_DECLARE_FINAL_TYPE(KstransSegment, kstrans_segment, KSTRANS, SEGMENT, GstElement)
KSTRANS_API gboolean kstrans_segment_plugin_init(GstPlugin* plugin);

G_END_DECLS
