#include "ksplatform.h"

namespace {

gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "kstensorinject", GST_RANK_NONE,
                              ks_tensor_inject_get_type()) &&
         gst_element_register(plugin, "ksmetadump", GST_RANK_NONE, ks_meta_dump_get_type()) &&
         gst_element_register(plugin, "ksoverlay", GST_RANK_NONE, ks_overlay_get_type());
}

// Written out rather than through GST_PLUGIN_DEFINE: with GLib 2.56 that
// macro's export attribute is empty and the hidden-visibility build would
// hide the descriptor.
const GstPluginDesc ksplatform_desc = {
    1,
    14,
    "ksplatform",
    "Stand-ins for the platform elements around the Kestrom translators",
    plugin_init,
    "3.8.1",
    "LGPL",
    "qor-srep-plugin",
    "Kestrom GStreamer QOR Plug-ins",
    "https://www.kestrom.com",
    nullptr,
    GST_PADDING_INIT,
};

}  // namespace

const GstPluginDesc* gst_plugin_ksplatform_get_desc(void) { return &ksplatform_desc; }
