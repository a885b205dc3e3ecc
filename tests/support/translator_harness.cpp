/*
 * Builds one element from launch text, drives it through a GstHarness and checks what comes out.
 * The constructor reports a failure and leaves `h` null when the element cannot be made, and the
 * fixture's SetUp turns that into a stop before the test body.
 */
#include "translator_harness.h"

#include "gst_test_support.h"

namespace kstest {

TranslatorHarness::TranslatorHarness(const std::string& launch, const std::string& caps) {
  // The factory first, so that a plugin that did not load says so.
  const std::string factory = launch.substr(0, launch.find(' '));
  // For "kstrans_fcn batch_num=2" the space is at index 11, giving "kstrans_fcn"; without a space,
  // the whole text is the name.
  GstElementFactory* found = gst_element_factory_find(factory.c_str());
  if (found == nullptr) {
    ADD_FAILURE() << "no element \"" << factory << "\": its plugin did not load";
    return;
  }
  gst_object_unref(found);
  // One element in launch syntax parses to that element itself, properties set.
  GError* error = nullptr;
  GstElement* element = gst_parse_launch(launch.c_str(), &error);
  // The parser can return an element and still set an error, so both are checked and both
  // released.
  if (element == nullptr || error != nullptr) {
    ADD_FAILURE() << "cannot make \"" << launch << "\": " << (error ? error->message : "");
    g_clear_error(&error);
    if (element != nullptr) gst_object_unref(element);
    return;
  }
  // A bus, as a pipeline gives: the element posts what a user should see.
  bus_ = gst_bus_new();
  gst_element_set_bus(element, bus_);
  // The bus is attached first, so messages posted while the harness starts the element are kept.
  // The harness takes its own reference, hence the unref below.
  h = gst_harness_new_with_element(element, "sink", "src");
  gst_object_unref(element);
  gst_harness_set_src_caps_str(h, caps.c_str());
}

TranslatorHarness::~TranslatorHarness() {
  if (h != nullptr) gst_harness_teardown(h);
  if (bus_ != nullptr) gst_object_unref(bus_);
}

std::vector<std::string> TranslatorHarness::take(GstMessageType type) {
  std::vector<std::string> texts;
  if (bus_ == nullptr) return texts;
  // The filtered pop discards messages of other types that it passes on the way.
  while (GstMessage* message = gst_bus_pop_filtered(bus_, type)) {
    EXPECT_EQ(GST_MESSAGE_SRC(message), GST_OBJECT(h->element));
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (type == GST_MESSAGE_ERROR) {
      gst_message_parse_error(message, &error, &debug);
    } else {
      gst_message_parse_warning(message, &error, &debug);
    }
    texts.emplace_back(error->message);
    g_error_free(error);
    g_free(debug);
    gst_message_unref(message);
  }
  return texts;
}

GstBuffer* TranslatorHarness::run(const std::vector<float>& tensor) {
  // Counted as a difference because the harness total keeps growing: after 3 frames, the next run
  // expects 4. The queue check needs earlier outputs to have been pulled already.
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
