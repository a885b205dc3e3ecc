// GStreamer for the benchmarks that drive elements: started once, with the
// elements registered from the linked objects and no plugin folders scanned,
// so a run measures the project's code and not a registry scan.
#pragma once

#include <gst/gst.h>

#include <cstdlib>
#include <initializer_list>

namespace ksbench {

struct ElementType {
  const char* name;
  GType type;
};

// The first call starts GStreamer and registers `elements`; later calls do
// nothing.
inline void gst_ready(std::initializer_list<ElementType> elements) {
  static bool ready = [&] {
    setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "", 1);
    setenv("GST_PLUGIN_PATH_1_0", "", 1);
    setenv("GST_REGISTRY_FORK", "no", 1);
    setenv("GST_REGISTRY_UPDATE", "no", 1);
    gst_init(nullptr, nullptr);
    for (const ElementType& e : elements) {
      gst_element_register(nullptr, e.name, GST_RANK_NONE, e.type);
    }
    return true;
  }();
  (void)ready;
}

}  // namespace ksbench
