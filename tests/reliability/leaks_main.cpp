// main() of the leak-checking programs: GStreamer's leaks tracer watches
// every buffer, list, caps, event and object from gst_init to gst_deinit,
// and the program fails when any is still alive at the end.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gst_test_env.h"

namespace {

std::atomic<int> leak_reports{0};

void watch_warnings(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (message != nullptr && std::strstr(message, "Leaks detected") != nullptr) ++leak_reports;
  g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  kstest::configure_environment();
  setenv("GST_TRACERS", "leaks", 1);
  // The leaked objects, if any, are listed on standard error.
  setenv("GST_DEBUG", "GST_TRACER:7", 1);
  gst_init(nullptr, nullptr);
  g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, watch_warnings, nullptr);
  // Without the tracer nothing would be checked: that must not pass.
  // (Asked of the registry: the list of active tracers is newer than the
  // oldest GStreamer these tests run on.)
  GstPluginFeature* leaks =
      gst_registry_find_feature(gst_registry_get(), "leaks", GST_TYPE_TRACER_FACTORY);
  const bool tracing = leaks != nullptr;
  if (leaks != nullptr) gst_object_unref(leaks);
  if (!tracing) {
    std::fprintf(stderr, "the leaks tracer is not available\n");
    return 1;
  }

  int status = RUN_ALL_TESTS();
  gst_deinit();
  if (leak_reports > 0) {
    std::fprintf(stderr, "GStreamer objects leaked (listed above)\n");
    return 1;
  }
  return status;
}
