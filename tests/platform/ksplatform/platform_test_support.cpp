/*
 * Runs GStreamer launch lines for the tests and converts test data to and from files. Both
 * pipeline runners build through parse(), which throws on a bad description, and both bring the
 * pipeline to NULL before dropping it. One waits on the bus for end of stream or an error, the
 * other only looks at whether the change to PAUSED fails at once. TranslatorPad lends its pad to
 * attach calls and owns a reference to both the element and the pad.
 */
#include "platform_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "gstksmeta.h"

namespace kstest {

namespace {

std::string error_text(GstMessage* message) {
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  std::string text = error ? error->message : "";
  g_clear_error(&error);
  return text;
}

GstElement* parse(const std::string& description) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (error != nullptr) {
    std::string text = error->message;
    g_error_free(error);
    // gst_parse_launch can set an error and still return a partly built pipeline, which has to be
    // released before throwing.
    if (pipeline) gst_object_unref(pipeline);
    throw std::runtime_error("cannot parse \"" + description + "\": " + text);
  }
  return pipeline;
}

}  // namespace

TranslatorPad::TranslatorPad(const char* name)
    : element(gst_element_factory_make("identity", name)),
      pad(gst_element_get_static_pad(element, "sink")) {}

TranslatorPad::~TranslatorPad() {
  gst_object_unref(pad);
  gst_object_unref(element);
}

void TranslatorPad::attach(GstBuffer* buffer, const kestrom::ai::Result& result) const {
  EXPECT_NE(attach_inference_result(buffer, pad, result, {}), 0);
}

PipelineOutcome run_pipeline(const std::string& description, GstClockTime timeout) {
  GstElement* pipeline = parse(description);
  PipelineOutcome outcome;
  // The result is not looked at: a failed start shows up below as an error message on the bus or,
  // failing that, as a timeout.
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = gst_bus_timed_pop_filtered(
      bus, timeout, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (message == nullptr) {
    outcome.error = "timed out";
  } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
    outcome.reached_eos = true;
  } else {
    outcome.error = error_text(message);
  }
  if (message) gst_message_unref(message);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  return outcome;
}

std::string pause_error(const std::string& description) {
  GstElement* pipeline = parse(description);
  std::string text;
  // Only an immediate FAILURE counts. An ASYNC return leaves the text empty, as success does.
  if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    text = message ? error_text(message) : "state change failed without an error message";
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return text;
}

std::vector<nlohmann::json> read_json_lines(const std::string& path) {
  // A file that cannot be opened gives no lines, while a blank line makes the JSON parser throw.
  std::ifstream in(path, std::ios::binary);
  std::vector<nlohmann::json> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

std::string tensor_file_bytes(const std::vector<float>& floats) {
  std::string bytes;
  for (float f : floats) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    // Shifting the bits gives the low byte first on any host: 1.0f is 0x3F800000 and becomes 00 00
    // 80 3F.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
  }
  return bytes;
}

}  // namespace kstest
