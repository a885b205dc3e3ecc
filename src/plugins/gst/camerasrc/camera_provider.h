// The device provider of either camera plugin: one device per camera its
// backend sees (model, serial, "camera" id, the element's caps), each making
// a source set to that camera. Listing never opens a camera, so a camera an
// element streams from stays as it is.
//
//   gst-device-monitor-1.0 Video/Source
#pragma once

#include <gst/gst.h>

#include "camerasrc.h"

namespace kscam {

// Registers "<element>deviceprovider" for the plugin's element `name` of
// type `element_type`; call once, from plugin_init.
gboolean register_provider(GstPlugin* plugin, const ElementTraits& traits, const char* name,
                           GType element_type);

}  // namespace kscam
