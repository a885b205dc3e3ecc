// Plugin "ksplatform": stand-ins for the platform elements around the
// translators, so that every translator runs from gst-launch-1.0.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define KSPLATFORM_API __attribute__((visibility("default")))

KSPLATFORM_API const GstPluginDesc* gst_plugin_ksplatform_get_desc(void);

GType ks_tensor_inject_get_type(void);
GType ks_meta_dump_get_type(void);
GType ks_overlay_get_type(void);
GType ks_infer_get_type(void);

G_END_DECLS

namespace ksplatform {

// Adds "src" then "sink" pad templates that take anything.
void add_any_pad_templates(GstElementClass* element_class);

}  // namespace ksplatform
