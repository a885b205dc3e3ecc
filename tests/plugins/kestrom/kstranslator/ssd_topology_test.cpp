/*
 * Runs `SSDTopology` on small hand-built tensors and checks the box lists it writes into a
 * `Result`. The table test flattens `Record`s with `tensor_of`, decodes them under the row's dims,
 * labels and `TranslateInfo`, then compares the outcome image by image with the row's `Box` lists.
 * The other tests cover the fields of a single box, values that do not convert cleanly to an
 * index, and shapes that make the decoder return false. Each decode gets its own `Result`, so no
 * state passes between cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "trans_supports.h"

using namespace kestrom::ai;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// One 7-float record; x1 tags the record so a box shows where it came from.
struct Record {
  // The image and class indices are floats because the tensor stores them that way, which lets a
  // row pass 1.9f, -1 or NaN as an index.
  float image, cls, confidence, tag;
};

// Lays the records end to end, 7 floats apiece, so record k starts at float 7 * k. The last three
// corner values are fixed filler; the table compares just the first corner value, the tag. No
// records give an empty vector.
std::vector<float> tensor_of(const std::vector<Record>& records) {
  std::vector<float> t;
  for (const Record& r : records) {
    t.insert(t.end(), {r.image, r.cls, r.confidence, r.tag, 0.2f, 0.3f, 0.4f});
  }
  return t;
}

// The part of a decoded box that the table compares; `tag` is matched against `x1`.
struct Box {
  int obj_id;
  std::string label;
  float prob;
  float tag;
};

// One decoder call and its outcome. The records are listed in tensor order, so which image's scan
// reaches a record depends on its position and on `dims`, not on the image it names.
struct Row {
  const char* name;
  std::vector<int> dims;
  TranslateInfo info;
  std::vector<std::string> labels;
  std::vector<Record> records;
  std::vector<std::vector<Box>> expected;  // per image
};

TranslateInfo threshold(float t) { return {{"threshold", TranslateElem(t)}}; }

}  // namespace

// `obj_id` counts the boxes kept during the scan of one image's block and restarts with the next
// block; a rejected record uses up no number. In the "filed under" row, the scan of image 0 keeps
// records 0 and 1 as ids 0 and 1, but record 1 names image 1. The scan of image 1 then starts
// again at 0, so list 1 holds ids 1, 0.
TEST(SSDTopology, KeepsRecordsAboveThresholdUnderTheirOwnImage) {
  const std::vector<std::string> labels = {"person", "car"};
  const Row rows[] = {
      {"equal to the threshold does not pass",
       {1, 1, 3, 7},
       threshold(0.8f),
       labels,
       {{0, 1, 0.9f, 0.01f}, {0, 1, 0.8f, 0.02f}, {0, 0, 0.81f, 0.03f}},
       {{{0, "car", 0.9f, 0.01f}, {1, "person", 0.81f, 0.03f}}}},
      {"the margin is at least 1e-8",
       {1, 1, 2, 7},
       threshold(0.0f),
       {},
       {{0, 0, 1e-8f, 0.01f}, {0, 0, std::nextafter(1e-8f, 1.0f), 0.02f}},
       {{{0, "0", std::nextafter(1e-8f, 1.0f), 0.02f}}}},
      // The difference is taken in single precision: 1e-8f's successor minus
      // 5e-16f rounds back below 1e-8, where a double difference would not.
      {"the difference is a float",
       {1, 1, 1, 7},
       threshold(5e-16f),
       {},
       {{0, 0, std::nextafter(1e-8f, 1.0f), 0.01f}},
       {{}}},
      {"a negative image index is skipped, later records are not",
       {1, 1, 3, 7},
       threshold(0.8f),
       labels,
       {{0, 0, 0.9f, 0.01f}, {-1, 0, 0.95f, 0.02f}, {0, 0, 0.85f, 0.03f}},
       {{{0, "person", 0.9f, 0.01f}, {1, "person", 0.85f, 0.03f}}}},
      {"nothing above threshold: one empty list per image",
       {2, 1, 2, 7},
       threshold(0.8f),
       labels,
       {{0, 0, 0.1f, 0.01f}, {0, 0, 0.2f, 0.02f}, {1, 0, 0.3f, 0.03f}, {1, 0, 0.4f, 0.04f}},
       {{}, {}}},
      {"filed under the image it names, counted by the scanned one",
       {2, 1, 2, 7},
       threshold(0.5f),
       labels,
       {{0, 0, 0.9f, 0.01f}, {1, 1, 0.9f, 0.02f}, {1, 0, 0.9f, 0.03f}, {1, 0, 0.1f, 0.04f}},
       {{{0, "person", 0.9f, 0.01f}}, {{1, "car", 0.9f, 0.02f}, {0, "person", 0.9f, 0.03f}}}},
      {"an image outside the batch is skipped",
       {2, 1, 1, 7},
       threshold(0.5f),
       labels,
       {{2, 0, 0.9f, 0.01f}, {1, 0, 0.9f, 0.02f}},
       {{}, {{0, "person", 0.9f, 0.02f}}}},
      {"class index without label: decimal, truncated",
       {1, 1, 2, 7},
       threshold(0.5f),
       labels,
       {{0, 3.0f, 0.9f, 0.01f}, {0, 1.9f, 0.9f, 0.02f}},
       {{{0, "3", 0.9f, 0.01f}, {1, "car", 0.9f, 0.02f}}}},
      {"no threshold in info: 0.5",
       {1, 1, 3, 7},
       {},
       {},
       {{0, 0, 0.5f, 0.01f}, {0, 0, 0.51f, 0.02f}, {0, 0, 0.49f, 0.03f}},
       {{{0, "0", 0.51f, 0.02f}}}},
      {"maxCount replaces dims[2]",
       {1, 1, 3, 7},
       {{"maxCount", TranslateElem(1)}},
       {},
       {{0, 0, 0.9f, 0.01f}, {0, 0, 0.9f, 0.02f}, {0, 0, 0.9f, 0.03f}},
       {{{0, "0", 0.9f, 0.01f}}}},
      // Image 1 starts at 1 × 2 × 14 floats = record 4; records inside an
      // image still follow every 7 floats.
      {"objSize sets the image stride only",
       {2, 1, 2, 7},
       {{"objSize", TranslateElem(14)}},
       {},
       {{0, 0, 0.9f, 0.01f},
        {0, 0, 0.9f, 0.02f},
        {0, 0, 0.9f, 0.03f},
        {0, 0, 0.9f, 0.04f},
        {1, 0, 0.9f, 0.05f},
        {1, 0, 0.9f, 0.06f}},
       {{{0, "0", 0.9f, 0.01f}, {1, "0", 0.9f, 0.02f}},
        {{0, "0", 0.9f, 0.05f}, {1, "0", 0.9f, 0.06f}}}},
      {"no records per image: empty lists", {2, 1, 0, 7}, {}, {}, {}, {{}, {}}},
      {"no images: no lists", {0, 1, 5, 7}, {}, {}, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<float> tensor = tensor_of(row.records);
    Result result;
    // Rows without records pass a null tensor, which must succeed because there is nothing to
    // read. The last test shows the opposite: null with four records announced fails.
    ASSERT_TRUE(SSDTopology(tensor.empty() ? nullptr : tensor.data(), row.dims, row.labels,
                            row.info, result));
    const DetectionBoxes* boxes = result.boxes();
    ASSERT_NE(boxes, nullptr);
    // The sizes are asserted, not just expected, since the loops below index `row.expected` and
    // `want` by the decoder's counts.
    ASSERT_EQ(boxes->size(), row.expected.size());
    for (size_t n = 0; n < boxes->size(); ++n) {
      const auto& got = (*boxes)[n];
      const auto& want = row.expected[n];
      ASSERT_EQ(got.size(), want.size()) << "image " << n;
      for (size_t b = 0; b < got.size(); ++b) {
        SCOPED_TRACE(testing::Message() << "image " << n << " box " << b);
        EXPECT_EQ(got[b].obj_id, want[b].obj_id);
        EXPECT_EQ(got[b].obj_label, want[b].label);
        // Exact float comparison works because the confidence and the tag are copied from the
        // tensor without arithmetic.
        EXPECT_EQ(got[b].prob, want[b].prob);
        EXPECT_EQ(got[b].x1, want[b].tag);
      }
    }
  }
}

TEST(SSDTopology, BoxCarriesTheRecordUnchanged) {
  // Class 1 with corners outside [0, 1], so clipping to the image would change `x1` and `x2`.
  const float record[] = {0, 1, 0.9f, -0.25f, 0.125f, 1.5f, 0.75f};
  Result result;
  ASSERT_TRUE(SSDTopology(record, {1, 1, 1, 7}, {"a", "b"}, TranslateInfo(), result));
  ASSERT_EQ(result.boxes()->size(), 1u);
  ASSERT_EQ(result.boxes()->front().size(), 1u);
  const DetectionBoxResult& box = result.boxes()->front().front();
  EXPECT_EQ(box.obj_label, "b");
  // The class shows up through the label "b"; `class_id` stays 0 although the record says class 1.
  EXPECT_EQ(box.class_id, 0);
  EXPECT_EQ(box.class_label, "");
  EXPECT_EQ(box.meta, "");
  // Neither clipped nor scaled.
  EXPECT_EQ(box.x1, -0.25f);
  EXPECT_EQ(box.y1, 0.125f);
  EXPECT_EQ(box.x2, 1.5f);
  EXPECT_EQ(box.y2, 0.75f);
  EXPECT_EQ(box.prob, 0.9f);
}

// Many of these values have no defined result in a plain C++ float-to-integer cast: NaN, infinity,
// 3e9f as a 32-bit int, -5.0f or 1e20f as an unsigned one. The expected labels pin the conversion:
// NaN and negative classes become 0, and too large ones stop at 4294967295, the 32-bit unsigned
// maximum.
TEST(SSDTopology, NonFiniteFloatsAreSafe) {
  struct Case {
    const char* name;
    Record record;
    float threshold;
    int image;          // list the box lands in, -1 for none
    const char* label;  // its label
  } cases[] = {
      {"NaN confidence never passes", {0, 0, kNaN, 0}, 0.5f, -1, ""},
      {"NaN threshold passes nothing", {0, 0, 0.9f, 0}, kNaN, -1, ""},
      {"NaN image index is skipped", {kNaN, 0, 0.9f, 0}, 0.5f, -1, ""},
      {"minus zero is image 0", {-0.0f, 0, 0.9f, 0}, 0.5f, 0, "0"},
      {"infinite image index is outside the batch", {kInf, 0, 0.9f, 0}, 0.5f, -1, ""},
      {"huge image index is outside the batch", {3e9f, 0, 0.9f, 0}, 0.5f, -1, ""},
      {"image index truncates", {1.99f, 0, 0.9f, 0}, 0.5f, 1, "0"},
      {"NaN class is 0", {0, kNaN, 0.9f, 0}, 0.5f, 0, "0"},
      {"negative class is 0", {0, -5.0f, 0.9f, 0}, 0.5f, 0, "0"},
      {"huge class saturates", {0, 1e20f, 0.9f, 0}, 0.5f, 0, "4294967295"},
      {"infinite class saturates", {0, kInf, 0.9f, 0}, 0.5f, 0, "4294967295"},
      {"infinite confidence passes", {1, 0, kInf, 0}, 0.5f, 1, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Image 1's own record holds no detection.
    std::vector<float> tensor = tensor_of({c.record, {-1, 0, 0, 0}});
    Result result;
    ASSERT_TRUE(SSDTopology(tensor.data(), {2, 1, 1, 7}, {}, threshold(c.threshold), result));
    const DetectionBoxes& boxes = *result.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (int n = 0; n < 2; ++n) {
      // With `image` at -1 this matches neither list, so both must be empty.
      if (n == c.image) {
        ASSERT_EQ(boxes[n].size(), 1u);
        EXPECT_EQ(boxes[n][0].obj_label, c.label);
      } else {
        EXPECT_TRUE(boxes[n].empty()) << "image " << n;
      }
    }
  }
}

TEST(SSDTopology, MalformedShapesFailAndLeaveTheResultAlone) {
  // 28 floats are four whole records, as much as each shape below describes, and 0.9f would pass
  // the default threshold of 0.5. The failures therefore come from the shape or `objSize`, not
  // from a lack of data.
  const std::vector<float> tensor(28, 0.9f);
  struct Case {
    const char* name;
    std::vector<int> dims;
    TranslateInfo info;
  } cases[] = {
      {"three dims", {1, 4, 7}, {}},
      {"five dims", {1, 1, 4, 7, 1}, {}},
      {"negative objSize", {2, 1, 2, 7}, {{"objSize", TranslateElem(-7)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result result;
    // A marker of another result kind: if the decoder switched the result to boxes before checking
    // its input, the classifications would be gone.
    result.make_classifications().push_back({});
    EXPECT_FALSE(SSDTopology(tensor.data(), c.dims, {}, c.info, result));
    ASSERT_NE(result.classifications(), nullptr);
    EXPECT_EQ(result.classifications()->size(), 1u);
  }
  Result result;
  EXPECT_FALSE(SSDTopology(nullptr, {1, 1, 4, 7}, {}, TranslateInfo(), result));
  // The fresh result must keep its initial type, so the null check too has to come before the box
  // list is created.
  EXPECT_EQ(result.type, ResultType::None);
}
