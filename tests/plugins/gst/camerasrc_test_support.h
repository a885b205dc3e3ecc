// Running camera pipelines in tests: the first bus message that ends a run.
#pragma once

#include <gst/gst.h>

#include <string>

namespace kstest {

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

}  // namespace kstest
