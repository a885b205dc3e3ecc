/*
 * Describes the plugin to GStreamer and registers its four elements. The exported
 * gst_plugin_ksplatform_get_desc hands out the static descriptor, and GStreamer then calls the
 * plugin_init named in it. The pad template helper is shared by elements that accept any caps.
 */
#include "ksplatform.h"

namespace {

GstStaticPadTemplate any_sink =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate any_src =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// The chain stops at the first element that fails to register, and FALSE makes the plugin fail to
// load. GST_RANK_NONE keeps automatic plugging from choosing these elements, so pipelines must
// name them.
gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "kstensorinject", GST_RANK_NONE,
                              ks_tensor_inject_get_type()) &&
         gst_element_register(plugin, "ksmetadump", GST_RANK_NONE, ks_meta_dump_get_type()) &&
         gst_element_register(plugin, "ksoverlay", GST_RANK_NONE, ks_overlay_get_type()) &&
         gst_element_register(plugin, "ksinfer", GST_RANK_NONE, ks_infer_get_type());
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

void ksplatform::add_any_pad_templates(GstElementClass* element_class) {
  gst_element_class_add_static_pad_template(element_class, &any_src);
  gst_element_class_add_static_pad_template(element_class, &any_sink);
}

const GstPluginDesc* gst_plugin_ksplatform_get_desc(void) { return &ksplatform_desc; }
