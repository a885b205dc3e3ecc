#include "gstksmeta.h"

#include <gtest/gtest.h>

#include "gst_test_support.h"
#include "gstksmeta_read.h"

using kestrom::ai::Result;

namespace {

Result classification(const std::string& label, float prob) {
  Result r;
  r.make_classifications().push_back({0, "", label, prob});
  return r;
}

std::string first_label(GstBuffer* buffer, guint index) {
  const Result* r = ks_meta_result(buffer, index);
  if (r == nullptr || r->classifications() == nullptr || r->classifications()->empty()) return "";
  return r->classifications()->front().label;
}

// An element named `name` whose sink pad is handed to attach.
struct PadOwner {
  explicit PadOwner(const char* name) {
    element = gst_element_factory_make("identity", name);
    pad = gst_element_get_static_pad(element, "sink");
  }
  ~PadOwner() {
    gst_object_unref(pad);
    gst_object_unref(element);
  }
  GstElement* element;
  GstPad* pad;
};

}  // namespace

TEST(KsMeta, StoresADeepCopyWithTheOwnerOfThePad) {
  PadOwner owner("translator0");
  GstBuffer* buffer = gst_buffer_new();
  Result r = classification("dog", 0.7f);
  ASSERT_NE(attach_inference_result(buffer, owner.pad, r, {}), 0);
  r.classifications()->front().label = "changed";
  r = Result();

  ASSERT_EQ(ks_meta_result_count(buffer), 1u);
  EXPECT_STREQ(ks_meta_result_element(buffer, 0), "translator0");
  EXPECT_EQ(first_label(buffer, 0), "dog");
  EXPECT_FLOAT_EQ(ks_meta_result(buffer, 0)->classifications()->front().prob, 0.7f);
  EXPECT_EQ(ks_meta_result(buffer, 1), nullptr);
  EXPECT_EQ(ks_meta_result_element(buffer, 1), nullptr);
  gst_buffer_unref(buffer);
}

TEST(KsMeta, KeepsEveryResultInAttachOrder) {
  PadOwner a("first"), b("second");
  GstBuffer* buffer = gst_buffer_new();
  ASSERT_NE(attach_inference_result(buffer, a.pad, classification("one", 0.1f), {}), 0);
  ASSERT_NE(attach_inference_result(buffer, b.pad, classification("two", 0.2f), {}), 0);
  ASSERT_NE(attach_inference_result(buffer, nullptr, classification("three", 0.3f), {}), 0);

  ASSERT_EQ(ks_meta_result_count(buffer), 3u);
  EXPECT_EQ(first_label(buffer, 0), "one");
  EXPECT_EQ(first_label(buffer, 1), "two");
  EXPECT_EQ(first_label(buffer, 2), "three");
  EXPECT_STREQ(ks_meta_result_element(buffer, 0), "first");
  EXPECT_STREQ(ks_meta_result_element(buffer, 1), "second");
  EXPECT_STREQ(ks_meta_result_element(buffer, 2), "");
  gst_buffer_unref(buffer);
}

TEST(KsMeta, SurvivesBufferCopiesAndWritabilityCopies) {
  GstBuffer* buffer = kstest::frame_buffer(64);
  Result boxes;
  boxes.make_boxes().resize(2);
  (*boxes.boxes())[1].push_back({7, "person", 0, "", 0.1f, 0.2f, 0.3f, 0.4f, 0.9f, ""});
  ASSERT_NE(attach_inference_result(buffer, nullptr, boxes, {}), 0);

  GstBuffer* copy = gst_buffer_copy(buffer);
  gst_buffer_ref(buffer);
  GstBuffer* writable = gst_buffer_make_writable(buffer);  // shared, so copied
  ASSERT_NE(writable, buffer);
  gst_buffer_unref(buffer);

  for (GstBuffer* b : {copy, writable}) {
    ASSERT_EQ(ks_meta_result_count(b), 1u);
    const Result* r = ks_meta_result(b, 0);
    ASSERT_NE(r->boxes(), nullptr);
    ASSERT_EQ(r->boxes()->size(), 2u);
    EXPECT_TRUE((*r->boxes())[0].empty());
    ASSERT_EQ((*r->boxes())[1].size(), 1u);
    EXPECT_EQ((*r->boxes())[1][0].obj_label, "person");
    EXPECT_FLOAT_EQ((*r->boxes())[1][0].y2, 0.4f);
  }
  // A copy gains results of its own without touching the original.
  ASSERT_NE(attach_inference_result(copy, nullptr, classification("extra", 1.0f), {}), 0);
  EXPECT_EQ(ks_meta_result_count(copy), 2u);
  EXPECT_EQ(ks_meta_result_count(writable), 1u);
  gst_buffer_unref(copy);
  gst_buffer_unref(writable);
}

TEST(KsMeta, RefusesWhatItCannotStore) {
  GstBuffer* buffer = gst_buffer_new();
  Result valid = classification("a", 1.0f);

  EXPECT_EQ(attach_inference_result(nullptr, nullptr, valid, {}), 0);
  EXPECT_EQ(attach_inference_result(buffer, nullptr, Result(), {}), 0);  // no payload
  Result bad_kind = valid;
  bad_kind.type = static_cast<kestrom::ai::ResultType>(5);
  EXPECT_EQ(attach_inference_result(buffer, nullptr, bad_kind, {}), 0);
  Result mismatch = valid;  // kind says boxes, payload holds classifications
  mismatch.type = kestrom::ai::ResultType::DetectionBox;
  EXPECT_EQ(attach_inference_result(buffer, nullptr, mismatch, {}), 0);

  gst_buffer_ref(buffer);  // shared: not writable
  EXPECT_EQ(attach_inference_result(buffer, nullptr, valid, {}), 0);
  gst_buffer_unref(buffer);

  EXPECT_EQ(ks_meta_result_count(buffer), 0u);
  EXPECT_EQ(ks_meta_result_count(nullptr), 0u);
  gst_buffer_unref(buffer);
}

TEST(KsMeta, EmptyDetectionListsAreStillAResult) {
  GstBuffer* buffer = gst_buffer_new();
  Result r;
  r.make_boxes().resize(3);
  ASSERT_NE(attach_inference_result(buffer, nullptr, r, {}), 0);
  ASSERT_EQ(ks_meta_result(buffer, 0)->boxes()->size(), 3u);
  gst_buffer_unref(buffer);
}
