// The kstrans_yolo decoder on small hand-built tensors: both activation
// modes, the merging suppression and its counter, bad values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "yolo_test_blocks.h"
#include "yolo_trans_impl.h"

using kestrom::ai::DetectionBoxResult;
using kestrom::ai::Result;
using kstest::YoloBlock;
using kstrans::YoloConfig;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// One square blob of `side` cells, input 100 x 100 pixels.
YoloConfig one_blob(int side, int classes, kstrans::Masks masks, kstrans::Anchors anchors,
                    float threshold, int batch = 1) {
  YoloConfig c;
  c.batch_num = batch;
  c.class_num = classes;
  c.input_width = 100;
  c.input_height = 100;
  c.threshold = threshold;
  c.blob_sizes = {{side, side}};
  c.masks = std::move(masks);
  c.anchors = std::move(anchors);
  return c;
}

std::vector<int> dims_of(const YoloConfig& c, int blob = 0) {
  int slots = static_cast<int>(c.masks[0].size());
  return {c.batch_num, (c.class_num + 5) * slots, c.blob_sizes[blob].second,
          c.blob_sizes[blob].first};
}

std::vector<DetectionBoxResult> parse_block(const YoloConfig& c, const YoloBlock& block,
                                            const std::vector<std::string>& labels,
                                            bool use_sigmoid) {
  std::vector<DetectionBoxResult> boxes;
  kstrans::ParseYOLOV3Output(block.data.data(), 100, 100, dims_of(c), 0,
                             static_cast<int>(c.masks[0].size()), c.masks, c.anchors, labels, boxes,
                             static_cast<double>(c.threshold), use_sigmoid);
  return boxes;
}

const std::vector<DetectionBoxResult>& image(const Result& r, size_t b) { return r.boxes()->at(b); }

void expect_corners(const DetectionBoxResult& box, float x1, float y1, float x2, float y2) {
  EXPECT_FLOAT_EQ(box.x1, x1);
  EXPECT_FLOAT_EQ(box.y1, y1);
  EXPECT_FLOAT_EQ(box.x2, x2);
  EXPECT_FLOAT_EQ(box.y2, y2);
}

}  // namespace

TEST(YoloDecoder, RawModeThresholdEqualityAndClassesFromOneSlot) {
  // 2 x 2 cells, one slot, three classes: E = 8, cells 4.
  YoloConfig c = one_blob(2, 3, {{0}}, {{10, 20}}, 0.5f);
  c.labels = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"cat", "dog"});
  YoloBlock block(1, 8, 2, 2, 0.0f);
  block.set_box(0, 2, 0.5f, 0.5f, 0, 0, 1.0f);  // row 1, col 0
  block.score(0, 2, 0) = 0.5f;                  // prob equal to the threshold: passes
  block.score(0, 2, 1) = 0.75f;
  block.score(0, 2, 2) = std::nextafter(0.5f, 0.0f);
  block.set_box(0, 3, 0.5f, 0.5f, 0, 0, 0.5f);  // objectness equal to the threshold: passes
  block.score(0, 3, 0) = 1.0f;
  block.set_box(0, 1, 0.5f, 0.5f, 0, 0, std::nextafter(0.5f, 0.0f));
  block.score(0, 1, 0) = 1.0f;

  std::vector<DetectionBoxResult> boxes = parse_block(c, block, *c.labels, false);
  ASSERT_EQ(boxes.size(), 3u);
  // Cell, then class order; both classes of cell 2 share its corners and id.
  EXPECT_EQ(boxes[0].obj_label, "cat");
  EXPECT_FLOAT_EQ(boxes[0].prob, 0.5f);
  EXPECT_EQ(boxes[1].obj_label, "dog");
  EXPECT_FLOAT_EQ(boxes[1].prob, 0.75f);
  EXPECT_EQ(boxes[2].obj_label, "cat");
  EXPECT_EQ(boxes[0].obj_id, 4 * 4 + 2);
  EXPECT_EQ(boxes[1].obj_id, 4 * 4 + 2);
  EXPECT_EQ(boxes[2].obj_id, 4 * 4 + 3);
  expect_corners(boxes[0], 0.2f, 0.65f, 0.3f, 0.85f);
  expect_corners(boxes[1], 0.2f, 0.65f, 0.3f, 0.85f);
  expect_corners(boxes[2], 0.7f, 0.65f, 0.8f, 0.85f);
  for (const DetectionBoxResult& b : boxes) {
    EXPECT_EQ(b.class_id, 0);
    EXPECT_TRUE(b.class_label.empty());
    EXPECT_TRUE(b.meta.empty());
  }

  // After suppression the higher class absorbs its twin and takes counter 0;
  // the lone box keeps its objectness offset.
  Result r;
  ASSERT_TRUE(kstrans::yolo_translate_imeplement(block.data.data(), c, r, false));
  ASSERT_EQ(r.boxes()->size(), 1u);
  const auto& kept = image(r, 0);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].obj_label, "dog");
  EXPECT_EQ(kept[0].obj_id, 0);
  expect_corners(kept[0], 0.2f, 0.65f, 0.3f, 0.85f);
  EXPECT_EQ(kept[1].obj_label, "cat");
  EXPECT_EQ(kept[1].obj_id, 4 * 4 + 3);
}

TEST(YoloDecoder, MergingGrowsSurvivorsAndTheCounterRunsAcrossImages) {
  // 4 x 4 cells, two slots with the same 20 x 20 anchor, one class: E = 6.
  YoloConfig c = one_blob(4, 1, {{0, 1}}, {{20, 20}, {20, 20}}, 0.5f, 2);
  YoloBlock first(2, 6, 4, 4, 0.0f);
  first.set_box(0, 0, 0.5f, 0.5f, 0, 0, 0.9f);    // A [0.025, 0.225]^2
  first.set_box(1, 0, 0.6f, 0.5f, 0, 0, 0.8f);    // B, shifted right: merged into A
  first.set_box(0, 10, 0.5f, 0.5f, 0, 0, 0.7f);   // C, alone
  first.set_box(0, 12, 0.5f, 0.5f, 0, 0, 0.6f);   // E
  first.set_box(1, 12, 0.5f, 0.6f, 0, 0, 0.55f);  // F, shifted down: merged into E
  for (int slot : {0, 1}) {
    for (int cell : {0, 10, 12}) first.score(slot, cell, 0) = 1.0f;
  }
  YoloBlock second(2, 6, 4, 4, 0.0f);
  second.set_box(0, 5, 0.5f, 0.5f, 0, 0, 0.9f);
  second.set_box(1, 5, 0.6f, 0.5f, 0, 0, 0.8f);
  second.score(0, 5, 0) = second.score(1, 5, 0) = 1.0f;

  std::vector<float> tensor = kstest::concat({&first, &second});
  ASSERT_EQ(tensor.size(), kstrans::yolo_tensor_floats(c));
  Result r;
  ASSERT_TRUE(kstrans::yolo_translate_imeplement(tensor.data(), c, r, false));
  ASSERT_EQ(r.boxes()->size(), 2u);

  const auto& one = image(r, 0);
  ASSERT_EQ(one.size(), 3u);
  EXPECT_FLOAT_EQ(one[0].prob, 0.9f);
  EXPECT_EQ(one[0].obj_id, 0);
  expect_corners(one[0], 0.025f, 0.025f, 0.25f, 0.225f);  // union of A and B
  EXPECT_FLOAT_EQ(one[1].prob, 0.7f);
  EXPECT_EQ(one[1].obj_id, 4 * 16 + 10);  // took nothing: its objectness offset
  expect_corners(one[1], 0.525f, 0.525f, 0.725f, 0.725f);
  EXPECT_FLOAT_EQ(one[2].prob, 0.6f);
  EXPECT_EQ(one[2].obj_id, 2);  // the lone box still advanced the counter
  expect_corners(one[2], 0.025f, 0.775f, 0.225f, 1.0f);

  const auto& two = image(r, 1);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].obj_id, 3);  // the counter goes on in the second image
  expect_corners(two[0], 0.275f, 0.275f, 0.5f, 0.475f);
}

// Two boxes in one cell, the first kept: whether the second merges into it
// at the ratio 0.45, and that the kept box grows to the union on every side.
TEST(YoloDecoder, MergingThresholdAndUnionOnEverySide) {
  struct Row {
    const char* name;
    float tx, ty;              // of the second box; the first is centred
    float anchor_w, anchor_h;  // of the second box; the first is 20 x 20
    size_t kept;
    float x1, y1, x2, y2;  // of the first box after suppression
  };
  const Row rows[] = {
      {"ratio 0.47 merges", 0.5f, 0.5f, 20, 9.4f, 1, 0.4f, 0.4f, 0.6f, 0.6f},
      {"ratio 0.43 does not", 0.5f, 0.5f, 20, 8.6f, 2, 0.4f, 0.4f, 0.6f, 0.6f},
      {"absorbed from the left", 0.45f, 0.5f, 20, 20, 1, 0.35f, 0.4f, 0.6f, 0.6f},
      {"absorbed from above", 0.5f, 0.45f, 20, 20, 1, 0.4f, 0.35f, 0.6f, 0.6f},
      {"absorbed from the right", 0.55f, 0.5f, 20, 20, 1, 0.4f, 0.4f, 0.65f, 0.6f},
      {"absorbed from below", 0.5f, 0.55f, 20, 20, 1, 0.4f, 0.4f, 0.6f, 0.65f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    YoloConfig c = one_blob(1, 1, {{0, 1}}, {{20, 20}, {row.anchor_w, row.anchor_h}}, 0.5f);
    YoloBlock block(2, 6, 1, 1, 0.0f);
    block.set_box(0, 0, 0.5f, 0.5f, 0, 0, 0.9f);
    block.set_box(1, 0, row.tx, row.ty, 0, 0, 0.8f);
    block.score(0, 0, 0) = block.score(1, 0, 0) = 1.0f;
    Result r;
    ASSERT_TRUE(kstrans::yolo_translate_imeplement(block.data.data(), c, r, false));
    const auto& kept = image(r, 0);
    ASSERT_EQ(kept.size(), row.kept);
    EXPECT_FLOAT_EQ(kept[0].prob, 0.9f);
    EXPECT_EQ(kept[0].obj_id, row.kept == 1 ? 0 : 4);
    expect_corners(kept[0], row.x1, row.y1, row.x2, row.y2);
  }
}

// A frame carries at most a million candidates into suppression, those of
// highest prob: one more drops the lowest, a lone box elsewhere; a slot of
// two million (the lower half first) keeps its higher half.
TEST(YoloDecoder, AFrameKeepsItsMillionHighestCandidates) {
  struct Row {
    const char* name;
    int classes;
    int lower;   // classes of the first slot scoring 0.6, first
    int higher;  // classes after them scoring 1
    size_t kept;
    size_t over_bound;  // the frame's candidates, reported when above the bound
  };
  const Row rows[] = {{"at the bound", 1000000, 0, 999999, 2, 0},
                      {"one above", 1000000, 0, 1000000, 1, 1000001},
                      {"twice the bound in one slot", 2000000, 1000000, 1000000, 1, 2000001}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    YoloConfig c = one_blob(1, row.classes, {{0, 1}}, {{10, 10}, {10, 10}}, 0.5f);
    YoloBlock block(2, row.classes + 5, 1, 1, 0.0f);
    block.set_box(0, 0, 0.25f, 0.25f, 0, 0, 1.0f);
    block.set_box(1, 0, 0.75f, 0.75f, 0, 0, 1.0f);
    for (int k = 0; k < row.lower; ++k) block.score(0, 0, k) = 0.6f;
    for (int k = row.lower; k < row.lower + row.higher; ++k) block.score(0, 0, k) = 1.0f;
    block.score(1, 0, 0) = 0.9f;
    Result r;
    size_t over_bound = 7;
    ASSERT_TRUE(kstrans::yolo_translate_imeplement(block.data.data(), c, r, false, &over_bound));
    EXPECT_EQ(over_bound, row.over_bound);
    const auto& kept = image(r, 0);
    ASSERT_EQ(kept.size(), row.kept);
    EXPECT_FLOAT_EQ(kept[0].prob, 1.0f);
    expect_corners(kept[0], 0.2f, 0.2f, 0.3f, 0.3f);
  }
}

TEST(YoloDecoder, SigmoidModeEmitsTheBestClassOfEveryPassingSlot) {
  // One cell, two slots of 50 x 50 pixels, three classes: E = 8.
  YoloConfig c = one_blob(1, 3, {{0, 1}}, {{50, 50}, {50, 50}}, 0.8f);
  YoloBlock block(2, 8, 1, 1, -100.0f);
  block.set_box(0, 0, 0, 0, 0, 0, 5.0f);  // sigmoid 0.993: passes
  block.score(0, 0, 0) = -20.0f;
  block.score(0, 0, 1) = -10.0f;          // far below the threshold, still the best
  block.score(0, 0, 2) = -10.0f;          // a tie: the first maximum wins
  block.set_box(1, 0, 0, 0, 0, 0, 1.0f);  // sigmoid 0.731: fails
  block.score(1, 0, 0) = 10.0f;

  std::vector<DetectionBoxResult> boxes = parse_block(c, block, {}, true);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].obj_label, "1");
  EXPECT_FLOAT_EQ(boxes[0].prob, (1 / (1 + std::exp(10.0f))) * (1 / (1 + std::exp(-5.0f))));
  EXPECT_EQ(boxes[0].obj_id, 4);
  expect_corners(boxes[0], 0.25f, 0.25f, 0.75f, 0.75f);

  // NaN scores are never the best class; a slot of NaN scores yields nothing.
  block.score(0, 0, 0) = kNaN;
  block.score(0, 0, 1) = 2.0f;
  block.score(0, 0, 2) = kNaN;
  block.set_box(1, 0, 0, 0, 0, 0, 5.0f);
  for (int k = 0; k < 3; ++k) block.score(1, 0, k) = kNaN;
  boxes = parse_block(c, block, {}, true);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].obj_label, "1");
}

TEST(YoloDecoder, LabelsFallBackToTheClassNumber) {
  YoloConfig c = one_blob(1, 18, {{0}}, {{50, 50}}, 0.5f);
  YoloBlock block(1, 23, 1, 1, 0.0f);
  block.set_box(0, 0, 0.5f, 0.5f, 0, 0, 1.0f);
  block.score(0, 0, 1) = 0.9f;
  block.score(0, 0, 17) = 1.0f;
  std::vector<DetectionBoxResult> boxes = parse_block(c, block, {"person", "bicycle"}, false);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].obj_label, "bicycle");
  EXPECT_EQ(boxes[1].obj_label, "17");
}

TEST(YoloDecoder, DegenerateBoxLeftOfItsCellIsStillEmitted) {
  YoloConfig c = one_blob(2, 1, {{0}}, {{10, 20}}, 0.5f);
  YoloBlock block(1, 6, 2, 2, 0.0f);
  block.set_box(0, 0, -3.0f, 0.5f, 0, 0, 1.0f);
  block.score(0, 0, 0) = 1.0f;
  std::vector<DetectionBoxResult> boxes = parse_block(c, block, {}, false);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].x1, 0.0f);
  EXPECT_LT(boxes[0].x2, 0.0f);
}

// Bad values decode without a crash; NaN never becomes a box, and no box
// carries a NaN prob.
TEST(YoloDecoder, NonFiniteTensorsYieldNoNaNBoxes) {
  struct Row {
    const char* name;
    float fill;
    float threshold;
    bool use_sigmoid;
    bool expect_none;
  };
  const Row rows[] = {
      {"NaN raw", kNaN, 0.8f, false, true},
      {"NaN sigmoid", kNaN, 0.8f, true, true},
      {"NaN raw threshold 0", kNaN, 0.0f, false, true},
      {"NaN sigmoid threshold 0", kNaN, 0.0f, true, true},
      {"+inf raw", kInf, 0.8f, false, false},
      {"+inf sigmoid", kInf, 0.8f, true, false},
      {"-inf raw threshold 0", -kInf, 0.0f, false, false},
      {"-inf sigmoid threshold 0", -kInf, 0.0f, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    YoloConfig c = one_blob(3, 2, {{0, 1, 2}}, {{10, 13}, {16, 30}, {33, 23}}, row.threshold, 2);
    c.blob_sizes = {{3, 3}, {2, 2}};
    c.masks = {{0, 1, 2}, {2, 1, 0}};
    std::vector<float> tensor(kstrans::yolo_tensor_floats(c), row.fill);
    Result r;
    ASSERT_TRUE(kstrans::yolo_translate_imeplement(tensor.data(), c, r, row.use_sigmoid));
    ASSERT_EQ(r.boxes()->size(), 2u);
    for (const auto& list : *r.boxes()) {
      if (row.expect_none) {
        EXPECT_TRUE(list.empty());
      }
      for (const DetectionBoxResult& b : list) EXPECT_FALSE(std::isnan(b.prob));
    }
  }
  // A NaN objectness in an otherwise passing slot, and a NaN class score.
  YoloConfig c = one_blob(1, 2, {{0}}, {{50, 50}}, 0.5f);
  YoloBlock block(1, 7, 1, 1, 0.0f);
  block.set_box(0, 0, 0.5f, 0.5f, 0, 0, kNaN);
  block.score(0, 0, 0) = block.score(0, 0, 1) = 1.0f;
  EXPECT_TRUE(parse_block(c, block, {}, false).empty());
  block.at(0, 4, 0) = 1.0f;
  block.score(0, 0, 0) = kNaN;
  std::vector<DetectionBoxResult> boxes = parse_block(c, block, {}, false);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].obj_label, "1");
}

TEST(YoloDecoder, NonSquareBlobIsRefusedWithItsSizes) {
  YoloConfig c = one_blob(26, 80, {{0, 1, 2}}, {{10, 13}, {16, 30}, {33, 23}}, 0.8f);
  c.blob_sizes = {{26, 42}};
  std::vector<float> tensor(kstrans::yolo_tensor_floats(c), 0.0f);
  ASSERT_EQ(tensor.size(), 255u * 26 * 42);
  Result r;
  try {
    kstrans::yolo_translate_imeplement(tensor.data(), c, r, false);
    FAIL() << "a non-square blob decoded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Invalid size of output  It should be in NCHW layout and H should be equal to W. "
                 "Current H = 42, current W = 26");
  }
}

TEST(YoloDecoder, InputSizeAndEmptyLayout) {
  YoloConfig c = one_blob(1, 1, {{0}}, {{1, 1}}, 0.5f, 3);
  c.input_width = 0;
  Result r;
  EXPECT_FALSE(kstrans::yolo_translate_imeplement(nullptr, c, r, false));
  ASSERT_NE(r.boxes(), nullptr);
  EXPECT_TRUE(r.boxes()->empty());

  // No blobs: one empty list per image, nothing read.
  c.input_width = 100;
  c.blob_sizes.clear();
  c.masks.clear();
  EXPECT_EQ(kstrans::yolo_tensor_floats(c), 0u);
  ASSERT_TRUE(kstrans::yolo_translate_imeplement(nullptr, c, r, false));
  EXPECT_EQ(r.boxes()->size(), 3u);
}

TEST(YoloDecoder, TensorSizeOfTheConfiguration) {
  YoloConfig c;
  c.blob_sizes = {{52, 52}, {26, 26}, {13, 13}};
  c.masks = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}};
  EXPECT_EQ(kstrans::yolo_tensor_floats(c), 255u * (52 * 52 + 26 * 26 + 13 * 13));
  c.batch_num = 2;
  c.blob_sizes[0] = {26, 42};  // height and width both count
  EXPECT_EQ(kstrans::yolo_tensor_floats(c), 2u * 255u * (26 * 42 + 26 * 26 + 13 * 13));
  c.blob_sizes = {{INT32_MAX, INT32_MAX}, {INT32_MAX, INT32_MAX}};
  EXPECT_EQ(kstrans::yolo_tensor_floats(c), UINT64_MAX);
}
