// Running camera pipelines in tests: the first bus message that ends a run.
#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kstest {

// Property name and value, as a launch line would give them.
using Properties = std::vector<std::pair<const char*, const char*>>;

inline void set_properties(GstElement* element, const Properties& properties) {
  for (const auto& p : properties) gst_util_set_object_arg(G_OBJECT(element), p.first, p.second);
}

// An element warning as the bus carried it.
struct Warning {
  std::string text;
  std::string details;  // the details structure as text, empty when none
};

struct RunResult {
  bool eos = false;
  std::string error;  // the first error's message, empty when none came
  GQuark error_domain = 0;
  int error_code = 0;
  std::vector<Warning> warnings;  // in the order posted, up to the end
};

inline Warning warning_of(GstMessage* message) {
  Warning warning;
  GError* error = nullptr;
  gst_message_parse_warning(message, &error, nullptr);
  warning.text = error->message;
  g_error_free(error);
  const GstStructure* details = nullptr;
  gst_message_parse_warning_details(message, &details);
  if (details != nullptr) {
    gchar* text = gst_structure_to_string(details);
    warning.details = text;
    g_free(text);
  }
  return warning;
}

// Sets `pipeline` to PLAYING and waits (bounded) for end of stream or the
// first error, keeping the warnings on the way, then sets it back to NULL.
inline RunResult run_pipeline(GstElement* pipeline) {
  RunResult result;
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  const auto ends = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
  GstMessage* message = nullptr;
  while ((message = gst_bus_timed_pop_filtered(
              bus, 20 * GST_SECOND, static_cast<GstMessageType>(ends | GST_MESSAGE_WARNING))) !=
             nullptr &&
         GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
    result.warnings.push_back(warning_of(message));
    gst_message_unref(message);
  }
  if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) result.eos = true;
  if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    result.error = error->message;
    result.error_domain = error->domain;
    result.error_code = error->code;
    g_error_free(error);
  }
  if (message != nullptr) gst_message_unref(message);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  return result;
}

// "<source> ! fakesink" with the given properties on the source; the sink
// through `sink` when asked for.
inline GstElement* source_pipeline(const char* source, const Properties& properties,
                                   GstElement** sink_out = nullptr) {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* src = gst_element_factory_make(source, nullptr);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  gst_bin_add_many(GST_BIN(pipeline), src, sink, nullptr);
  gst_element_link(src, sink);
  set_properties(src, properties);
  if (sink_out != nullptr) *sink_out = sink;
  return pipeline;
}

// "<source> ! fakesink" with the given properties on the source, run to its
// end.
inline RunResult run_source(const char* source, const Properties& properties) {
  GstElement* pipeline = source_pipeline(source, properties);
  RunResult result = run_pipeline(pipeline);
  gst_object_unref(pipeline);
  return result;
}

// The first frame of "<source> num-buffers=1 ! fakesink": its caps as
// negotiated, and its size.
struct FirstFrame {
  RunResult run;
  int width = 0;
  int height = 0;
  std::string caps;  // structure name and format, e.g. "video/x-bayer rggb"
  gsize bytes = 0;
  bool seen = false;
};

inline void keep_first_frame(GstElement*, GstBuffer* buffer, GstPad* pad, gpointer data) {
  auto* frame = static_cast<FirstFrame*>(data);
  if (frame->seen) return;
  frame->seen = true;
  frame->bytes = gst_buffer_get_size(buffer);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) return;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  gst_structure_get_int(s, "width", &frame->width);
  gst_structure_get_int(s, "height", &frame->height);
  const char* format = gst_structure_get_string(s, "format");
  frame->caps = std::string(gst_structure_get_name(s)) + " " + (format != nullptr ? format : "");
  gst_caps_unref(caps);
}

// Bytes per pixel of what the caps announce; 0 for a format the cameras do
// not announce.
inline gsize bytes_per_pixel(const std::string& caps) {
  if (caps.rfind("video/x-bayer ", 0) == 0 || caps == "video/x-raw GRAY8") return 1;
  if (caps == "video/x-raw UYVY" || caps == "video/x-raw YUY2") return 2;
  if (caps == "video/x-raw RGB" || caps == "video/x-raw BGR") return 3;
  return 0;
}

inline FirstFrame first_frame(const char* source, Properties properties) {
  FirstFrame frame;
  properties.push_back({"num-buffers", "1"});
  GstElement* sink = nullptr;
  GstElement* pipeline = source_pipeline(source, properties, &sink);
  g_object_set(sink, "signal-handoffs", TRUE, nullptr);
  g_signal_connect(sink, "handoff", G_CALLBACK(keep_first_frame), &frame);
  frame.run = run_pipeline(pipeline);
  gst_object_unref(pipeline);
  return frame;
}

// The first frame of `source` came, with caps of the given size and format
// whose bytes are exactly what the buffer holds.
inline void expect_frame_as_announced(const char* source, const Properties& properties, int width,
                                      int height, const char* caps) {
  const FirstFrame frame = first_frame(source, properties);
  EXPECT_TRUE(frame.run.eos) << frame.run.error;
  ASSERT_TRUE(frame.seen);
  EXPECT_EQ(frame.caps, caps);
  EXPECT_EQ(frame.width, width);
  EXPECT_EQ(frame.height, height);
  EXPECT_EQ(frame.bytes, static_cast<gsize>(frame.width) * static_cast<gsize>(frame.height) *
                             bytes_per_pixel(frame.caps));
}

}  // namespace kstest
