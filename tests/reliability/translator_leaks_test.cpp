// Every translator created, streamed through and destroyed many times leaves
// no buffer, list, caps, event or object behind (checked at exit). Each one
// decodes for real: its configuration and tensor give a result, which the
// frame must carry; short tensors and lists take the other paths.
#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camerasrc_test_support.h"
#include "gst_test_support.h"
#include "gstksmeta_read.h"
#include "pose_fixture.h"

namespace {

struct Translator {
  const char* name;
  kstest::Properties properties;
  std::vector<float> tensor;  // decodes into a result
};

std::vector<Translator> translators() {
  // YOLO: one 2 x 2 blob of three slots of two classes; slot 0 at cell 0
  // holds a box of class 0.
  std::vector<float> yolo(3 * 7 * 4, 0.0f);
  yolo[4 * 4] = 0.9f;
  yolo[5 * 4] = 0.95f;
  // SSD: one record of image 0, class 1 above the threshold.
  const std::vector<float> ssd = {0, 1, 0.9f, 0.1f, 0.2f, 0.3f, 0.4f, -1, 0, 0, 0, 0, 0, 0};
  return {
      {"kstrans_classifier", {{"class_num", "4"}}, {0.1f, 0.7f, 0.2f, 0.0f}},
      {"kstrans_ssd", {{"max_count", "2"}, {"threshold", "0.5"}}, ssd},
      {"kstrans_posenet", {{"save-body-parts", "true"}}, kstest::pose_tensor(kstest::two_people())},
      {"kstrans_segment",
       {{"class_num", "2"}, {"blob_width", "4"}, {"blob_height", "4"}},
       std::vector<float>(2 * 4 * 4, 0.5f)},
      {"kstrans_yolo",
       {{"class_num", "2"}, {"blob_size", "2"}, {"mask", "(0,1,2)"}, {"threshold", "0.5"}},
       yolo},
      {"kstrans_fcn",
       {{"class_num", "2"},
        {"blob_width", "2"},
        {"blob_height", "2"},
        {"input_width", "8"},
        {"input_height", "8"}},
       std::vector<float>(2 * 2 * 2, 0.5f)},
  };
}

// A pool's task: drops the reference it is given.
void drop_reference(gpointer element, gpointer) { gst_object_unref(element); }

}  // namespace

TEST(TranslatorLeaks, CreateStreamDestroyCycles) {
  kstest::TempFile labels("person\nbicycle\ncar\n");
  for (const Translator& t : translators()) {
    SCOPED_TRACE(t.name);
    for (int cycle = 0; cycle < 20; ++cycle) {
      GstHarness* h = gst_harness_new(t.name);
      ASSERT_NE(h, nullptr);
      kstest::set_properties(h->element, t.properties);
      if (std::string(t.name) != "kstrans_posenet") {
        g_object_set(h->element, "label", labels.path().c_str(), nullptr);
      }
      gst_harness_set_src_caps_str(h,
                                   "video/x-raw, format=(string)RGB, width=(int)4, "
                                   "height=(int)4, framerate=(fraction)30/1");
      for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(kstest::push_frame_and_tensor(h, t.tensor), GST_FLOW_OK);
        GstBuffer* out = gst_harness_pull(h);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(ks_meta_result_count(out), 1u);
        gst_buffer_unref(out);
      }
      // A tensor one float short is refused; the frame still goes on.
      const std::vector<float> short_tensor(t.tensor.begin(), t.tensor.end() - 1);
      EXPECT_EQ(kstest::push_frame_and_tensor(h, short_tensor), GST_FLOW_OK);
      EXPECT_EQ(gst_pad_push_list(h->srcpad, kstest::buffer_list({kstest::frame_buffer()})),
                GST_FLOW_OK);
      gst_harness_push_event(h, gst_event_new_eos());
      while (GstBuffer* out = gst_harness_try_pull(h)) {
        EXPECT_EQ(ks_meta_result_count(out), 0u);
        gst_buffer_unref(out);
      }
      gst_harness_teardown(h);
    }
  }
}

TEST(TranslatorLeaks, PipelinesStartAndStop) {
  for (const Translator& t : translators()) {
    SCOPED_TRACE(t.name);
    for (int cycle = 0; cycle < 10; ++cycle) {
      gchar* description = g_strdup_printf("fakesrc num-buffers=0 ! %s ! fakesink", t.name);
      GError* error = nullptr;
      GstElement* pipeline = gst_parse_launch(description, &error);
      g_free(description);
      ASSERT_NE(pipeline, nullptr) << (error ? error->message : "");
      EXPECT_TRUE(kstest::run_pipeline(pipeline).eos);
      gst_object_unref(pipeline);
    }
  }
}

// What a pipeline torn down by GStreamer's asynchronous state-change thread
// goes through, on every run: each translator is created and configured
// here, and its last reference dropped on a thread that already existed and
// reached it only through the reference.
TEST(TranslatorLeaks, LastReferenceDroppedOnAnotherThread) {
  kstest::TempFile labels("person\nbicycle\ncar\n");
  GError* error = nullptr;
  // Exclusive: the thread starts now, before any translator is created.
  GThreadPool* pool = g_thread_pool_new(drop_reference, nullptr, 1, TRUE, &error);
  ASSERT_NE(pool, nullptr) << (error ? error->message : "");
  for (const Translator& t : translators()) {
    SCOPED_TRACE(t.name);
    for (int cycle = 0; cycle < 3; ++cycle) {
      GstElement* element = gst_element_factory_make(t.name, nullptr);
      ASSERT_NE(element, nullptr);
      gst_object_ref_sink(element);  // owned, not floating, as a bin owns its elements
      kstest::set_properties(element, t.properties);
      if (std::string(t.name) != "kstrans_posenet") {
        g_object_set(element, "label", labels.path().c_str(), nullptr);
      }
      EXPECT_TRUE(g_thread_pool_push(pool, element, nullptr));
    }
  }
  g_thread_pool_free(pool, FALSE, TRUE);  // waits for every drop
}
