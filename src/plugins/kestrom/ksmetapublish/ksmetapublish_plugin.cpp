#include "ksmetapublish.h"

namespace {

gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "ksmetapublish", GST_RANK_NONE, ks_meta_publish_get_type());
}

// Written out rather than through GST_PLUGIN_DEFINE: with GLib 2.56 that
// macro's export attribute is empty and the hidden-visibility build would
// hide the descriptor.
const GstPluginDesc ksmetapublish_desc = {
    1,
    14,
    "ksmetapublish",
    "Sends inference results to an MQTT broker",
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

const GstPluginDesc* gst_plugin_ksmetapublish_get_desc(void) { return &ksmetapublish_desc; }
