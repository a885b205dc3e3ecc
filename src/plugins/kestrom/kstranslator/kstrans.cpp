/*
 * Ties six translator elements into one GStreamer plugin. A table pairs each element name with the
 * function giving its GType, and the init function walks that table. The descriptor carries the
 * init function and the plugin's metadata; one entry point hands the descriptor out, the other
 * registers it statically.
 */
#include "kstrans.h"

#include "kstrans_classifier.h"
#include "kstrans_fcn.h"
#include "kstrans_pose.h"
#include "kstrans_segment.h"
#include "kstrans_ssd.h"
#include "kstrans_yolo.h"

#define KSTRANS_ORIGIN "https://www.kestrom.com"

namespace {

struct ElementEntry {
  const char* name;
  GType (*get_type)(void);
};

// The names are what pipelines ask for: kstrans_posenet differs from its type function,
// kstrans_pose_get_type.
const ElementEntry elements[] = {
    {"kstrans_classifier", kstrans_classifier_get_type},
    {"kstrans_ssd", kstrans_ssd_get_type},
    {"kstrans_posenet", kstrans_pose_get_type},
    {"kstrans_segment", kstrans_segment_get_type},
    {"kstrans_yolo", kstrans_yolo_get_type},
    {"kstrans_fcn", kstrans_fcn_get_type},
};

const GstPluginDesc kstrans_desc = {
    1,
    14,
    "kstrans",
    "Kestrom translator elements",
    plugin_init,
    "3.8.1",
    "LGPL",
    "qor-srep-plugin",
    "Kestrom GStreamer QOR Plug-ins",
    KSTRANS_ORIGIN,
    nullptr,
    GST_PADDING_INIT,
};

}  // namespace

// Stops at the first failure; elements registered before it are not undone here.
gboolean plugin_init(GstPlugin* plugin) {
  for (const ElementEntry& entry : elements) {
    if (!gst_element_register(plugin, entry.name, GST_RANK_NONE, entry.get_type())) return FALSE;
  }
  return TRUE;
}

const GstPluginDesc* gst_plugin_kstrans_get_desc(void) { return &kstrans_desc; }

void gst_plugin_kstrans_register(void) {
  gst_plugin_register_static(kstrans_desc.major_version, kstrans_desc.minor_version,
                             kstrans_desc.name, kstrans_desc.description, kstrans_desc.plugin_init,
                             kstrans_desc.version, kstrans_desc.license, kstrans_desc.source,
                             kstrans_desc.package, kstrans_desc.origin);
}
