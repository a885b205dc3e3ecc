#pragma once

#include <gst/gst.h>

#include "kstrans_export.h"

G_BEGIN_DECLS

#define KSTRANS_TYPE_YOLO (kstrans_yolo_get_type())
KSTRANS_API GType kstrans_yolo_get_type(void);
G_DECLARE_FINAL_TYPE(KstransYolo, kstrans_yolo, KSTRANS, YOLO, GstElement)
KSTRANS_API gboolean kstrans_yolo_plugin_init(GstPlugin* plugin);

G_END_DECLS

#ifdef __cplusplus
#include "yolo_trans_impl.h"

namespace kstrans {

// The grammars of "blob_size", "mask" and "anchor". Text that does not match
// is skipped; a number that does not fit rejects the whole text with an
// error logged and an empty list. NULL gives an empty list. Never throw.
BlobSizes analyze_yolo_blob_size(const char* text);
Masks analyze_yolo_mask(const char* text);
Anchors analyze_yolo_anchor(const char* text);

// True when the parsed lists of `config` fit together: one mask per blob,
// every mask index names an anchor, every mask as long as the first. Else
// logs the first misfit (on `element`, which may be NULL) and returns false.
bool verify_yolo_property(const YoloConfig& config, GstElement* element);

}  // namespace kstrans
#endif
