#pragma once

#include <gst/gst.h>

#include "kstrans_export.h"

G_BEGIN_DECLS

#define KSTRANS_TYPE_POSE (kstrans_pose_get_type())
KSTRANS_API GType kstrans_pose_get_type(void);
G_DECLARE_FINAL_TYPE(KstransPose, kstrans_pose, KSTRANS, POSE, GstElement)
KSTRANS_API gboolean kstrans_pose_plugin_init(GstPlugin* plugin);

G_END_DECLS

#ifdef __cplusplus
#include "pose_trans_impl.h"

// Parses a "blob_size" text: every match of (\d+x)?\d+ from left to right is
// one entry, "AxB" giving (A, B) and "N" giving (N, N). Empty for a null
// text, and empty (with an error logged) when a number does not fit int32.
kestrom::ai::BlobSizes analyze_pose_blob_size(const char* text);
#endif
