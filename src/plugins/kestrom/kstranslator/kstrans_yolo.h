#pragma once

#include <gst/gst.h>

#include "kstrans_export.h"

G_BEGIN_DECLS

#define KSTRANS_TYPE_YOLO (kstrans_yolo_get_type())
KSTRANS_API GType kstrans_yolo_get_type(void);
KSTRANS_API gboolean kstrans_yolo_plugin_init(GstPlugin* plugin);

G_END_DECLS
