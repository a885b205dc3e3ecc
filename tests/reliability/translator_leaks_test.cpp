// Every translator created, streamed through and destroyed many times leaves
// no buffer, list, caps, event or object behind (checked at exit).
#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <vector>

#include "gst_test_support.h"

namespace {

const char* const translators[] = {"kstrans_classifier", "kstrans_ssd",  "kstrans_posenet",
                                   "kstrans_segment",    "kstrans_yolo", "kstrans_fcn"};

}  // namespace

TEST(TranslatorLeaks, CreateStreamDestroyCycles) {
  // Zeros decode to "nothing found" in every family; short tensors and
  // single-buffer lists go through the error paths.
  const std::vector<float> tensor(16, 0.0f);
  for (const char* name : translators) {
    SCOPED_TRACE(name);
    for (int cycle = 0; cycle < 20; ++cycle) {
      GstHarness* h = gst_harness_new(name);
      ASSERT_NE(h, nullptr);
      gst_harness_set_src_caps_str(h, "video/x-raw, format=(string)RGB, width=(int)4, "
                                      "height=(int)4, framerate=(fraction)30/1");
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(kstest::push_frame_and_tensor(h, tensor), GST_FLOW_OK);
      }
      EXPECT_EQ(gst_pad_push_list(h->srcpad, kstest::buffer_list({kstest::frame_buffer()})),
                GST_FLOW_OK);
      gst_harness_push_event(h, gst_event_new_eos());
      while (GstBuffer* out = gst_harness_try_pull(h)) gst_buffer_unref(out);
      gst_harness_teardown(h);
    }
  }
}

TEST(TranslatorLeaks, PipelinesStartAndStop) {
  for (const char* name : translators) {
    SCOPED_TRACE(name);
    for (int cycle = 0; cycle < 10; ++cycle) {
      gchar* description = g_strdup_printf("fakesrc num-buffers=0 ! %s ! fakesink", name);
      GError* error = nullptr;
      GstElement* pipeline = gst_parse_launch(description, &error);
      g_free(description);
      ASSERT_NE(pipeline, nullptr) << (error ? error->message : "");
      ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
      GstBus* bus = gst_element_get_bus(pipeline);
      GstMessage* msg = gst_bus_timed_pop_filtered(
          bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
      ASSERT_NE(msg, nullptr);
      EXPECT_EQ(GST_MESSAGE_TYPE(msg), GST_MESSAGE_EOS);
      gst_message_unref(msg);
      gst_object_unref(bus);
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
  }
}
