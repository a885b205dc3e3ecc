#include "translator_harness.h"

#include "gst_test_support.h"

namespace kstest {

TranslatorHarness::TranslatorHarness(const std::string& launch, const std::string& caps) {
  // The factory first, so that a plugin that did not load says so.
  const std::string factory = launch.substr(0, launch.find(' '));
  GstElementFactory* found = gst_element_factory_find(factory.c_str());
  if (found == nullptr) {
    ADD_FAILURE() << "no element \"" << factory << "\": its plugin did not load";
    return;
  }
  gst_object_unref(found);
  // One element in launch syntax parses to that element itself, properties set.
  GError* error = nullptr;
  GstElement* element = gst_parse_launch(launch.c_str(), &error);
  if (element == nullptr || error != nullptr) {
    ADD_FAILURE() << "cannot make \"" << launch << "\": " << (error ? error->message : "");
    g_clear_error(&error);
    if (element != nullptr) gst_object_unref(element);
    return;
  }
  h = gst_harness_new_with_element(element, "sink", "src");
  gst_object_unref(element);
  gst_harness_set_src_caps_str(h, caps.c_str());
}

TranslatorHarness::~TranslatorHarness() {
  if (h != nullptr) gst_harness_teardown(h);
}

GstBuffer* TranslatorHarness::run(const std::vector<float>& tensor) {
  const guint received = gst_harness_buffers_received(h);
  EXPECT_EQ(push_frame_and_tensor(h, tensor), GST_FLOW_OK);
  EXPECT_EQ(gst_harness_buffers_received(h), received + 1) << "one frame out per list";
  EXPECT_EQ(gst_harness_buffers_in_queue(h), 1u);
  return gst_harness_try_pull(h);
}

void TranslatorTest::SetUp() {
  harness_.emplace(launch_, caps_);
  h = harness_->h;
  ASSERT_NE(h, nullptr);
}

void TranslatorTest::TearDown() {
  harness_.reset();
  h = nullptr;
}

}  // namespace kstest
