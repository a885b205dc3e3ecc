// kstrans_classifier end to end through GstHarness, results read back from
// the frame's metadata.
#include <gtest/gtest.h>

#include "gst_test_support.h"
#include "gstksmeta_read.h"
#include "translator_harness.h"

using kestrom::ai::Classifications;

namespace {

class Classifier : public kstest::TranslatorTest {
 protected:
  Classifier() : TranslatorTest("kstrans_classifier", "application/x-test") {}

  // Pushes one list and returns the (label, prob) pairs attached to the
  // frame that came out; empty when nothing was attached.
  std::vector<std::pair<std::string, float>> classify(const std::vector<float>& scores) {
    GstBuffer* out = run(scores);
    std::vector<std::pair<std::string, float>> seen;
    if (out == nullptr) return seen;
    if (ks_meta_result_count(out) == 1) {
      const Classifications* records = ks_meta_result(out, 0)->classifications();
      EXPECT_NE(records, nullptr);
      for (const auto& r : records ? *records : Classifications()) {
        EXPECT_EQ(r.index, 0);
        EXPECT_EQ(r.name, "");
        seen.emplace_back(r.label, r.prob);
      }
    } else {
      EXPECT_EQ(ks_meta_result_count(out), 0u);
    }
    gst_buffer_unref(out);
    return seen;
  }
};

using Seen = std::vector<std::pair<std::string, float>>;

}  // namespace

TEST_F(Classifier, BestClassOfEachImageWithItsLabel) {
  kstest::TempFile labels("cat\ndog\nbird\n");
  g_object_set(h->element, "batch_num", 2, "class_num", 3, "label", labels.path().c_str(), nullptr);
  kstest::LogCapture log("kstrans_classifier", GST_LEVEL_DEBUG);
  EXPECT_EQ(classify({0.1f, 0.7f, 0.2f, 0.6f, 0.3f, 0.1f}), (Seen{{"dog", 0.7f}, {"cat", 0.6f}}));
  EXPECT_TRUE(
      log.has(GST_LEVEL_DEBUG, "Ready to translate classification inference result with (2, 3)"));
  EXPECT_EQ(log.count_at_least(GST_LEVEL_ERROR), 0u);
}

TEST_F(Classifier, LabelChangesApplyFromTheNextList) {
  const std::vector<float> scores = {0.1f, 0.7f, 0.2f};
  g_object_set(h->element, "class_num", 3, nullptr);
  EXPECT_EQ(classify(scores), (Seen{{"1", 0.7f}}));

  kstest::TempFile labels("cat\r\ndog\r\n");
  g_object_set(h->element, "label", labels.path().c_str(), nullptr);
  EXPECT_EQ(classify(scores), (Seen{{"dog\r", 0.7f}}));

  // A file that cannot be read keeps the labels in use but not the path.
  g_object_set(h->element, "label", "/nonexistent/labels.txt", nullptr);
  EXPECT_EQ(classify(scores), (Seen{{"dog\r", 0.7f}}));
  gchar* path = nullptr;
  g_object_get(h->element, "label", &path, nullptr);
  EXPECT_STREQ(path, "/nonexistent/labels.txt");
  g_free(path);

  // NULL names no file either: the path reads back as none, the labels stay.
  g_object_set(h->element, "label", nullptr, nullptr);
  EXPECT_EQ(classify(scores), (Seen{{"dog\r", 0.7f}}));
  g_object_get(h->element, "label", &path, nullptr);
  EXPECT_EQ(path, nullptr);
}

TEST_F(Classifier, ShortTensorIsNotDecoded) {
  g_object_set(h->element, "batch_num", 2, "class_num", 3, nullptr);
  for (size_t floats : {5u, 0u}) {
    SCOPED_TRACE(floats);
    kstest::LogCapture log("kstrans_classifier", GST_LEVEL_DEBUG);
    EXPECT_EQ(classify(std::vector<float>(floats, 0.5f)), Seen{});
    EXPECT_TRUE(log.has(GST_LEVEL_ERROR,
                        "Tensor holds " + std::to_string(floats) + " floats, the shape needs 6"));
    EXPECT_FALSE(
        log.has(GST_LEVEL_DEBUG, "Ready to translate classification inference result with (2, 3)"));
  }
  // A tensor longer than the shape is fine: the rest is not looked at.
  EXPECT_EQ(classify({0.1f, 0.7f, 0.2f, 0.6f, 0.3f, 0.1f, 9.0f}), (Seen{{"1", 0.7f}, {"0", 0.6f}}));
}
