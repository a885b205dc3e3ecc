#pragma once

#include <gst/gst.h>

#include "kstrans_export.h"

G_BEGIN_DECLS

#define KSTRANS_TYPE_POSE (kstrans_pose_get_type())
KSTRANS_API GType kstrans_pose_get_type(void);
KSTRANS_API gboolean kstrans_pose_plugin_init(GstPlugin* plugin);

G_END_DECLS
