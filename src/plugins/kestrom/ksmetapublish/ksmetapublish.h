// Plugin "ksmetapublish": the element that sends each frame's results to an
// MQTT broker.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define KSMETAPUBLISH_API __attribute__((visibility("default")))

KSMETAPUBLISH_API const GstPluginDesc* gst_plugin_ksmetapublish_get_desc(void);

GType ks_meta_publish_get_type(void);

G_END_DECLS
