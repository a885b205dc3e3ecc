// ksinfer in a stream: frames downstream's QoS says are late are dropped
// and said so on the bus, and the latency it reports holds its own time.
#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gst_test_support.h"

namespace {

const std::string networks_dir = KS_NETWORKS_DIR;

// A harness over ksinfer on the identity network at 8 x 8, its messages on
// `bus`.
GstHarness* identity_harness(const std::string& properties, GstBus* bus) {
  GstHarness* h = gst_harness_new_parse(
      ("ksinfer model=" + networks_dir + "/identity_rgb.onnx width=8 height=8 " + properties)
          .c_str());
  gst_element_set_bus(h->element, bus);
  gst_harness_set_src_caps_str(h, "video/x-raw,format=RGB,width=8,height=8,framerate=10/1");
  return h;
}

GstBuffer* frame_at(GstClockTime pts) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 8 * 8 * 3, nullptr);
  gst_buffer_memset(buffer, 0, 100, 8 * 8 * 3);
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DURATION(buffer) = 100 * GST_MSECOND;
  return buffer;
}

// The running times of the QoS messages on `bus`, and the last one's counts.
std::vector<GstClockTime> qos_messages(GstBus* bus, guint64* processed, guint64* dropped) {
  std::vector<GstClockTime> times;
  while (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_QOS)) {
    gboolean live = TRUE;
    GstClockTime running = 0, stream = 0, timestamp = 0, duration = 0;
    gst_message_parse_qos(m, &live, &running, &stream, &timestamp, &duration);
    GstFormat format = GST_FORMAT_UNDEFINED;
    gst_message_parse_qos_stats(m, &format, processed, dropped);
    EXPECT_EQ(format, GST_FORMAT_BUFFERS);
    EXPECT_FALSE(live);
    times.push_back(running);
    gst_message_unref(m);
  }
  return times;
}

TEST(KsInferQos, LateFramesAreDroppedWhenQosIsOn) {
  const struct {
    const char* properties;
    std::vector<GstClockTime> passed;  // ms, of frames at 0, 100, ..., 500 ms
  } cases[] = {
      {"", {300, 400, 500}},
      {"qos=false", {0, 100, 200, 300, 400, 500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.properties);
    GstBus* bus = gst_bus_new();
    GstHarness* h = identity_harness(c.properties, bus);
    // Downstream is 150 ms behind at 50 ms: it wants frames after 200 ms.
    ASSERT_TRUE(gst_harness_push_upstream_event(
        h, gst_event_new_qos(GST_QOS_TYPE_UNDERFLOW, 0.5, 150 * GST_MSECOND, 50 * GST_MSECOND)));
    for (int k = 0; k < 6; ++k) {
      ASSERT_EQ(gst_harness_push(h, frame_at(k * 100 * GST_MSECOND)), GST_FLOW_OK);
    }
    std::vector<GstClockTime> passed;
    while (gst_harness_buffers_in_queue(h) > 0) {
      GstBuffer* frame = gst_harness_pull(h);
      passed.push_back(GST_BUFFER_PTS(frame) / GST_MSECOND);
      gst_buffer_unref(frame);
      gst_buffer_unref(gst_harness_pull(h));  // its tensor
    }
    EXPECT_EQ(passed, c.passed);
    guint64 processed = 0, dropped = 0;
    const std::vector<GstClockTime> late = qos_messages(bus, &processed, &dropped);
    EXPECT_EQ(late.size(), 6 - c.passed.size());
    if (!late.empty()) {
      EXPECT_EQ(late.back(), 200 * GST_MSECOND);
      EXPECT_EQ(dropped, late.size());
      EXPECT_EQ(processed, 0u);
    }
    gst_harness_teardown(h);
    gst_object_unref(bus);
  }
}

TEST(KsInferQos, FlushForgetsWhatDownstreamAskedFor) {
  GstBus* bus = gst_bus_new();
  GstHarness* h = identity_harness("", bus);
  ASSERT_TRUE(gst_harness_push_upstream_event(
      h, gst_event_new_qos(GST_QOS_TYPE_UNDERFLOW, 0.5, 150 * GST_MSECOND, 50 * GST_MSECOND)));
  ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_flush_start()));
  ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_flush_stop(TRUE)));
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_segment(&segment)));
  ASSERT_EQ(gst_harness_push(h, frame_at(0)), GST_FLOW_OK);
  EXPECT_EQ(gst_harness_buffers_in_queue(h), 2u);
  gst_harness_teardown(h);
  gst_object_unref(bus);
}

// Upstream's latency plus the time frames take, announced once they ran.
TEST(KsInferLatency, AddsItsProcessingTime) {
  GstBus* bus = gst_bus_new();
  GstHarness* h = identity_harness("", bus);
  gst_harness_set_upstream_latency(h, 40 * GST_MSECOND);
  EXPECT_EQ(gst_harness_query_latency(h), 40 * GST_MSECOND);  // nothing ran yet
  for (int k = 0; k < 3; ++k) ASSERT_EQ(gst_harness_push(h, frame_at(k * GST_SECOND)), GST_FLOW_OK);
  GstMessage* latency = gst_bus_pop_filtered(bus, GST_MESSAGE_LATENCY);
  EXPECT_NE(latency, nullptr) << "no latency message once frames ran";
  if (latency != nullptr) gst_message_unref(latency);
  EXPECT_GT(gst_harness_query_latency(h), 40 * GST_MSECOND);
  gst_harness_teardown(h);
  gst_object_unref(bus);
}

}  // namespace
