// kstrans_ssd end to end through GstHarness, results read back from the
// frame's metadata.
#include <gtest/gtest.h>

#include "gst_test_support.h"
#include "gstksmeta_read.h"
#include "translator_harness.h"

using kestrom::ai::DetectionBoxes;

namespace {

// Flattens the rows into one tensor. Each row is one detection of seven floats: image index,
// class, score, x1, y1, x2, y2.
std::vector<float> records(std::initializer_list<std::initializer_list<float>> rows) {
  std::vector<float> t;
  for (auto row : rows) t.insert(t.end(), row);
  return t;
}

class SSD : public kstest::TranslatorTest {
 protected:
  SSD() : TranslatorTest("kstrans_ssd", "application/x-test") {}

  // Pushes one list; true with the attached boxes, false when nothing was
  // attached.
  bool detect(const std::vector<float>& tensor, DetectionBoxes* boxes) {
    // The pulled frame belongs to this method and is released on the way out.
    GstBuffer* out = run(tensor);
    if (out == nullptr) return false;
    bool attached = ks_meta_result_count(out) == 1;
    if (attached) {
      const DetectionBoxes* seen = ks_meta_result(out, 0)->boxes();
      EXPECT_NE(seen, nullptr);
      // The boxes are copied because they live in the frame's metadata and would dangle after the
      // unref below.
      if (seen) *boxes = *seen;
    }
    gst_buffer_unref(out);
    return attached;
  }
};

}  // namespace

TEST_F(SSD, BoxesAboveTheThresholdProperty) {
  kstest::TempFile labels("background\nperson\ncar\n");
  g_object_set(h->element, "max_count", 4, "label", labels.path().c_str(), nullptr);
  const std::vector<float> tensor = records({
      {0, 1, 0.9f, 0.1f, 0.2f, 0.3f, 0.4f},
      {0, 2, 0.8f, 0.5f, 0.5f, 0.6f, 0.6f},
      {0, 2, 0.81f, 0.15f, 0.25f, 0.35f, 0.45f},
      {0, 1, 0.7f, 0.0f, 0.0f, 1.0f, 1.0f},
  });
  struct Row {
    float threshold;
    std::vector<std::string> labels;
  } rows[] = {
      {0.8f, {"person", "car"}},  // the default: 0.8 itself does not pass
      {0.5f, {"person", "car", "car", "person"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.threshold);
    // Changed on the running element; the next list must already use the new limit.
    g_object_set(h->element, "threshold", row.threshold, nullptr);
    kstest::LogCapture log("kstrans_ssd", GST_LEVEL_DEBUG);
    DetectionBoxes boxes;
    ASSERT_TRUE(detect(tensor, &boxes));
    EXPECT_TRUE(
        log.has(GST_LEVEL_DEBUG, "Ready to translate ssd inference result with (1, 1, 4, 7)"));
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_EQ(boxes[0].size(), row.labels.size());
    for (size_t b = 0; b < boxes[0].size(); ++b) {
      // obj_id numbers the boxes that passed, not the tensor rows: at 0.8 the car with 0.81 sits
      // in row 2 but gets id 1.
      EXPECT_EQ(boxes[0][b].obj_id, static_cast<int>(b));
      EXPECT_EQ(boxes[0][b].obj_label, row.labels[b]);
    }
  }
  // The first box as the tensor holds it.
  g_object_set(h->element, "threshold", 0.8f, nullptr);
  DetectionBoxes boxes;
  ASSERT_TRUE(detect(tensor, &boxes));
  const auto& box = boxes[0][0];
  // Exact comparison works because the floats are expected to pass through without any arithmetic.
  EXPECT_EQ(box.prob, 0.9f);
  EXPECT_EQ(box.x1, 0.1f);
  EXPECT_EQ(box.y1, 0.2f);
  EXPECT_EQ(box.x2, 0.3f);
  EXPECT_EQ(box.y2, 0.4f);
  // The detected class, 1 here, is visible only through obj_label "person"; the class fields stay
  // at 0 and empty.
  EXPECT_EQ(box.class_id, 0);
  EXPECT_EQ(box.class_label, "");
  EXPECT_EQ(box.meta, "");
  // The row with exactly 0.8 was skipped, so the second box is the third row.
  EXPECT_EQ(boxes[0][1].prob, 0.81f);
}

TEST_F(SSD, BatchWithoutDetectionsStillAttachesOneListPerImage) {
  // The scores 0.5 and 0.3 stay below the default threshold of 0.8, and the rows with image index
  // -1 add nothing. The result must still hold two empty lists, which sets "nothing found" apart
  // from "not decoded".
  g_object_set(h->element, "batch_num", 2, "max_count", 2, nullptr);
  DetectionBoxes boxes;
  ASSERT_TRUE(detect(records({{0, 1, 0.5f, 0, 0, 1, 1},
                              {-1, 0, 0, 0, 0, 0, 0},
                              {1, 1, 0.3f, 0, 0, 1, 1},
                              {-1, 0, 0, 0, 0, 0, 0}}),
                     &boxes));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(boxes[0].empty());
  EXPECT_TRUE(boxes[1].empty());
}

TEST_F(SSD, ShortTensorIsNotDecoded) {
  // Two images of three records of seven floats need 42. The low threshold ensures that the score
  // of 0.5 is not what keeps boxes away.
  g_object_set(h->element, "batch_num", 2, "max_count", 3, "threshold", 0.1f, nullptr);
  kstest::LogCapture log("kstrans_ssd", GST_LEVEL_DEBUG);
  DetectionBoxes boxes;
  EXPECT_FALSE(detect(std::vector<float>(41, 0.5f), &boxes));
  EXPECT_TRUE(log.has(GST_LEVEL_ERROR, "Tensor holds 41 floats, the shape needs 42"));
  EXPECT_FALSE(
      log.has(GST_LEVEL_DEBUG, "Ready to translate ssd inference result with (2, 1, 3, 7)"));
  // Exactly the shape is decoded.
  EXPECT_TRUE(detect(std::vector<float>(42, 0.5f), &boxes));
}
