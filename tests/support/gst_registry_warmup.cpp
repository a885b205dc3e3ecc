// Builds the test registry once before the tests start in parallel, and
// fails when the project's plugins cannot be loaded from the build folder.
#include <gst/gst.h>

#include <cstdio>

#include "gst_test_env.h"

int main(int argc, char** argv) {
  kstest::configure_environment();
  gst_init(&argc, &argv);
  int missing = 0;
  for (int i = 1; i < argc; ++i) {
    GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), argv[i]);
    if (plugin == nullptr) {
      std::fprintf(stderr, "plugin %s not found\n", argv[i]);
      ++missing;
    } else {
      gst_object_unref(plugin);
    }
  }
  gst_deinit();
  return missing == 0 ? 0 : 1;
}
