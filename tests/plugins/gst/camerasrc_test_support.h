// Running camera pipelines in tests: the first bus message that ends a run.
#pragma once

#include <gst/gst.h>

#include <string>
#include <utility>
#include <vector>

namespace kstest {

// Property name and value, as a launch line would give them.
using Properties = std::vector<std::pair<const char*, const char*>>;

inline void set_properties(GstElement* element, const Properties& properties) {
  for (const auto& p : properties) gst_util_set_object_arg(G_OBJECT(element), p.first, p.second);
}

struct RunResult {
  bool eos = false;
  std::string error;  // the first error's message, empty when none came
};

// Sets `pipeline` to PLAYING and waits (bounded) for end of stream or the
// first error, then sets it back to NULL.
inline RunResult run_pipeline(GstElement* pipeline) {
  RunResult result;
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = gst_bus_timed_pop_filtered(
      bus, 20 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) result.eos = true;
  if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    result.error = error->message;
    g_error_free(error);
  }
  if (message != nullptr) gst_message_unref(message);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  return result;
}

// "<source> ! fakesink" with the given properties on the source, run to its
// end.
inline RunResult run_source(const char* source, const Properties& properties) {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* src = gst_element_factory_make(source, nullptr);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  gst_bin_add_many(GST_BIN(pipeline), src, sink, nullptr);
  gst_element_link(src, sink);
  set_properties(src, properties);
  RunResult result = run_pipeline(pipeline);
  gst_object_unref(pipeline);
  return result;
}

}  // namespace kstest
