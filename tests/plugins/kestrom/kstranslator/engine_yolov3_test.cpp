// The engine-specific YOLOv3 decoders, reached through the registry: dims
// and input-size handling, their differing thresholds and sort orders.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "openvino_yolov3.h"
#include "tensorrt_yolov3.h"
#include "trans_map.h"
#include "yolo_test_blocks.h"

using kestrom::ai::DetectionBoxResult;
using kestrom::ai::Engine;
using kestrom::ai::Result;
using kestrom::ai::TranslateElem;
using kestrom::ai::TranslateInfo;
using kestrom::ai::Translator;
using kstest::YoloBlock;

namespace {

// Inverse of the sigmoid, used to write the raw value that TensorRT's decoder turns back into p:
// logit(0.9) is ln 9, about 2.197. p must lie strictly between 0 and 1, or the result is infinite.
float logit(double p) { return static_cast<float>(std::log(p / (1 - p))); }

// Both keys are required by the decoders; the table in DimsAndInputSizeHandling drops one at a
// time.
TranslateInfo input_size(int32_t width, int32_t height) {
  TranslateInfo info;
  info["iw"] = TranslateElem(width);
  info["ih"] = TranslateElem(height);
  return info;
}

// Registers the decoders before each look-up, so a test does not depend on another having run
// first.
Translator engine(Engine e) {
  kestrom::ai::init_supports();
  return kestrom::ai::get_translator(kestrom::ai::Topology::Yolov3, e);
}

// Keeps the result next to the return value, because the tests also inspect what a refused call
// leaves behind.
struct Decoded {
  bool ok;
  Result result;
};

// Decodes through the registry with a fresh result. An empty tensor is passed as null, which suits
// cases that must be settled from the dims alone.
Decoded run(Engine e, const std::vector<float>& tensor, const std::vector<int>& dims,
            const TranslateInfo& info, const std::vector<std::string>& labels = {}) {
  Decoded d;
  d.ok = engine(e)(tensor.empty() ? nullptr : tensor.data(), dims, labels, info, d.result);
  return d;
}

const char* name_of(Engine e) { return e == Engine::OpenVINO ? "OpenVINO" : "TensorRT"; }

}  // namespace

TEST(EngineYolov3, RegisteredUnderTheirEnginesOnly) {
  kestrom::ai::init_supports();
  EXPECT_TRUE(kestrom::ai::get_translator(kestrom::ai::Topology::Yolov3, Engine::OpenVINO));
  EXPECT_TRUE(kestrom::ai::get_translator(kestrom::ai::Topology::Yolov3, Engine::TensorRT));
  EXPECT_FALSE(kestrom::ai::get_translator(kestrom::ai::Topology::Yolov3, Engine::Generic));
}

// No row supplies tensor data, so both the refusals and the two accepted short shapes must be
// decided without reading a value. Dims with fewer than four values describe no output, yet the
// first one still sets the number of images: {2} gives two empty lists.
TEST(EngineYolov3, DimsAndInputSizeHandling) {
  struct Row {
    const char* name;
    std::vector<int> dims;
    TranslateInfo info;
    bool ok;
    size_t lists;
  };
  TranslateInfo only_ih;
  only_ih["ih"] = TranslateElem(int32_t{416});
  TranslateInfo only_iw;
  only_iw["iw"] = TranslateElem(int32_t{416});
  // Sixteen values make four outputs of four dims each, one more than the three used at most
  // elsewhere in these tests.
  const std::vector<int> sixteen(16, 1);
  const Row rows[] = {
      {"iw missing", {1, 18, 1, 1}, only_ih, false, 0},
      {"ih missing", {1, 18, 1, 1}, only_iw, false, 0},
      {"iw negative", {1, 18, 1, 1}, input_size(-416, 416), false, 0},
      {"empty dims", {}, input_size(416, 416), false, 0},
      {"negative image count", {-1}, input_size(416, 416), false, 0},
      {"one value", {2}, input_size(416, 416), true, 2},
      {"three values", {2, 18, 1}, input_size(416, 416), true, 2},
      {"four outputs", sixteen, input_size(416, 416), false, 0},
      {"too few channels per slot", {1, 12, 1, 1}, input_size(416, 416), false, 0},
      {"negative extent", {1, 18, -1, 1}, input_size(416, 416), false, 0},
  };
  for (Engine e : {Engine::OpenVINO, Engine::TensorRT}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(name_of(e)) + ": " + row.name);
      Decoded d = run(e, {}, row.dims, row.info);
      EXPECT_EQ(d.ok, row.ok);
      // Even a refused call leaves a boxes payload, with no lists in it.
      ASSERT_NE(d.result.boxes(), nullptr);
      EXPECT_EQ(d.result.boxes()->size(), row.lists);
      for (const auto& list : *d.result.boxes()) EXPECT_TRUE(list.empty());
    }
  }
}

// Two boxes of probs 0.9 and 0.95 overlapping by a ratio of about 0.45:
// OpenVINO visits the lower first and drops the other (0.45 is not below
// 0.4); TensorRT keeps both (below 0.5), lowest first.
TEST(EngineYolov3, ThresholdsAndSortOrdersDiffer) {
  // Two equal squares of side s shifted by d overlap by the ratio (s - d) / (s + d). Solved for d
  // with s = 0.4 and ratio 0.45, this gives about 0.152, so the second centre lies near 0.452.
  const float shift = 0.3f + 0.4f * 0.55f / 1.45f;  // equal squares of side 0.4 at ratio 0.45
  // One cell, one class: E = 6. OpenVINO's output 0 uses anchors 3, 4, 5.
  YoloBlock ov(3, 6, 1, 1, 0.0f);
  // The decoder scales an anchor by the exponential of the stored value, so log(40 / 30) turns the
  // 30 wide anchor into 40 pixels, or 0.4 of the 100 pixel input. Slot 1 needs other logs because
  // its anchor is 62 x 45.
  ov.set_box(0, 0, 0.3f, 0.5f, std::log(40.0f / 30), std::log(40.0f / 61), 1.0f);
  ov.score(0, 0, 0) = 0.9f;
  ov.set_box(1, 0, shift, 0.5f, std::log(40.0f / 62), std::log(40.0f / 45), 1.0f);
  ov.score(1, 0, 0) = 0.95f;
  // TensorRT's output 0 uses anchors 6, 7, 8, through the sigmoid.
  YoloBlock rt(3, 6, 1, 1, -30.0f);
  // The same box written as raw values: logit(0.3) restores the centre x, 0 becomes 0.5 for y, and
  // 30 becomes a confidence of practically 1. The block's fill of -30 keeps the unused slot near
  // 0.
  rt.set_box(0, 0, logit(0.3), 0, std::log(40.0f / 116), std::log(40.0f / 90), 30.0f);
  rt.score(0, 0, 0) = logit(0.9);
  rt.set_box(1, 0, logit(shift), 0, std::log(40.0f / 156), std::log(40.0f / 198), 30.0f);
  rt.score(1, 0, 0) = logit(0.95);

  const TranslateInfo info = input_size(100, 100);
  Decoded o = run(Engine::OpenVINO, ov.data, {1, 18, 1, 1}, info, {"car"});
  ASSERT_TRUE(o.ok);
  ASSERT_EQ(o.result.boxes()->size(), 1u);
  const auto& kept_ov = o.result.boxes()->front();
  // Lowest first means the 0.9 box is kept and the stronger 0.95 box is the one suppressed.
  ASSERT_EQ(kept_ov.size(), 1u);
  EXPECT_FLOAT_EQ(kept_ov[0].prob, 0.9f);
  EXPECT_EQ(kept_ov[0].obj_label, "car");
  EXPECT_EQ(kept_ov[0].obj_id, 4);  // n*S*S*E + 4*S*S + i with n = 0, S = 1
  EXPECT_NEAR(kept_ov[0].x1, 0.1f, 1e-6);
  EXPECT_NEAR(kept_ov[0].y2, 0.7f, 1e-6);

  Decoded t = run(Engine::TensorRT, rt.data, {1, 18, 1, 1}, info, {"car"});
  ASSERT_TRUE(t.ok);
  const auto& kept_rt = t.result.boxes()->front();
  ASSERT_EQ(kept_rt.size(), 2u);
  EXPECT_NEAR(kept_rt[0].prob, 0.9f, 1e-6);
  EXPECT_NEAR(kept_rt[1].prob, 0.95f, 1e-6);
  // Confirms that the two boxes really overlap by the intended 0.45; otherwise keeping both would
  // say nothing about the 0.5 limit.
  EXPECT_NEAR(kestrom::ai::RTIntersectionOverUnion(kept_rt[0], kept_rt[1]), 0.45, 1e-5);
  EXPECT_NEAR(kept_rt[0].x1, 0.1f, 1e-6);
}

// The block decoder is called directly first to see its boxes before suppression: one slot with
// confidence 1 gives 0.85 and 0.95, both above 0.8. The full decoder then drops one, since the two
// boxes coincide and the classes do not shield each other.
TEST(EngineYolov3, OpenVINOEmitsEveryPassingClassAndKeepsTheLowest) {
  YoloBlock ov(3, 7, 1, 1, 0.0f);
  ov.set_box(0, 0, 0.5f, 0.5f, 0, 0, 1.0f);
  ov.score(0, 0, 0) = 0.85f;
  ov.score(0, 0, 1) = 0.95f;
  std::vector<DetectionBoxResult> boxes;
  kestrom::ai::ParseYOLOV3Output(ov.data.data(), 100, 100, {1, 21, 1, 1}, 0, {"a", "b"}, boxes,
                                 0.8);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].obj_label, "a");
  EXPECT_EQ(boxes[1].obj_label, "b");

  Decoded o = run(Engine::OpenVINO, ov.data, {1, 21, 1, 1}, input_size(100, 100), {"a", "b"});
  ASSERT_TRUE(o.ok);
  const auto& kept = o.result.boxes()->front();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].obj_label, "a");
  EXPECT_FLOAT_EQ(kept[0].prob, 0.85f);
}

TEST(EngineYolov3, TensorRTScoreMustBeatTheThresholdByTheMargin) {
  struct Row {
    double score;
    bool box;
  };
  for (Row row : {Row{0.800005, false}, Row{0.8001, true}, Row{0.7, false}}) {
    SCOPED_TRACE(row.score);
    YoloBlock rt(3, 6, 1, 1, -30.0f);
    rt.set_box(0, 0, 0, 0, 0, 0, 30.0f);
    rt.score(0, 0, 0) = logit(row.score);
    Decoded t = run(Engine::TensorRT, rt.data, {1, 18, 1, 1}, input_size(100, 100));
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.result.boxes()->front().size(), row.box ? 1u : 0u);
  }
}

TEST(EngineYolov3, TensorRTDecodesNonSquareGridsOpenVINORefusesThem) {
  // 13 rows by 26 columns. Cells are numbered row by row, so the width of 26 is the stride; using
  // the height instead would land on another cell.
  YoloBlock block(3, 6, 13, 26, -30.0f);
  const int cell = 5 * 26 + 20;  // row 5, col 20
  block.set_box(0, cell, 0, 0, 0, 0, 30.0f);
  block.score(0, cell, 0) = 3.0f;
  Decoded t = run(Engine::TensorRT, block.data, {1, 18, 13, 26}, input_size(416, 416));
  ASSERT_TRUE(t.ok);
  const auto& boxes = t.result.boxes()->front();
  ASSERT_EQ(boxes.size(), 1u);
  // A stored 0 becomes an offset of 0.5 within the cell, hence 20.5 of 26 columns and 5.5 of 13
  // rows. The exponential of 0 is 1, so the box keeps the plain 116 x 90 anchor, relative to 416.
  const float x = 20.5f / 26, y = 5.5f / 13, w = 116.0f / 416, h = 90.0f / 416;
  EXPECT_FLOAT_EQ(boxes[0].x1, x - w / 2);
  EXPECT_FLOAT_EQ(boxes[0].y1, y - h / 2);
  EXPECT_FLOAT_EQ(boxes[0].x2, x + w / 2);
  EXPECT_FLOAT_EQ(boxes[0].y2, y + h / 2);
  // The sigmoid of 30 rounds to 1 in float, so the probability is just the sigmoid of the class
  // score 3, about 0.953.
  EXPECT_FLOAT_EQ(boxes[0].prob, 1 / (1 + std::exp(-3.0f)));
  EXPECT_EQ(boxes[0].obj_label, "0");
  // m = 3 * 150 = 450 over H * H = 169: 2 * 169 * 6 + 4 * 169 + 112.
  EXPECT_EQ(boxes[0].obj_id, 2816);

  // This refusal is an exception rather than a false return, so callers of the OpenVINO decoder
  // must be ready for both. The text is compared exactly, double space included.
  try {
    run(Engine::OpenVINO, block.data, {1, 18, 13, 26}, input_size(416, 416));
    FAIL() << "OpenVINO decoded a non-square output";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Invalid size of output  It should be in NCHW layout and H should be equal to W. "
                 "Current H = 13, current W = 26");
  }
}

// Three outputs of 255 channels (80 classes) at 416 x 416, one detection in
// each, far apart.
TEST(EngineYolov3, ThreeOutputsOf255ChannelsDecode) {
  for (Engine e : {Engine::OpenVINO, Engine::TensorRT}) {
    SCOPED_TRACE(name_of(e));
    // TensorRT's input goes through a sigmoid and OpenVINO's is used as it is, so each stored
    // number needs two forms: a centre offset of 0.5 is 0 for one and 0.5 for the other.
    const bool rt = e == Engine::TensorRT;
    std::vector<int> dims;
    std::vector<YoloBlock> blocks;
    const int sides[] = {13, 26, 52};
    for (int k = 0; k < 3; ++k) {
      const int s = sides[k];
      // 85 values per slot are four for the box, one confidence and 80 classes; three slots make
      // the 255 channels.
      blocks.emplace_back(3, 85, s, s, rt ? -10.0f : 0.0f);
      // Puts the detections on the diagonal at about a quarter, a half and three quarters: cells 3
      // of 13, 13 of 26 and 39 of 52. Their distance keeps suppression from removing one.
      const int at = (k + 1) * s / 4;
      const int cell = at * s + at;
      blocks.back().set_box(1, cell, rt ? 0.0f : 0.5f, rt ? 0.0f : 0.5f, 0, 0, rt ? 10.0f : 1.0f);
      blocks.back().score(1, cell, 7) = rt ? 5.0f : 0.9f;
      dims.insert(dims.end(), {1, 255, s, s});
    }
    // The outputs follow each other in one tensor in the order of dims, so swapping blocks would
    // make the decoder read them with the wrong grid.
    std::vector<float> tensor = kstest::concat({&blocks[0], &blocks[1], &blocks[2]});
    ASSERT_EQ(tensor.size(), 255u * (13 * 13 + 26 * 26 + 52 * 52));
    Decoded d = run(e, tensor, dims, input_size(416, 416));
    ASSERT_TRUE(d.ok);
    const auto& boxes = d.result.boxes()->front();
    ASSERT_EQ(boxes.size(), 3u);
    for (const DetectionBoxResult& b : boxes) EXPECT_EQ(b.obj_label, "7");
    // Equal probs keep the order of decoding: one box per output.
    EXPECT_LT(boxes[0].x1, boxes[1].x1);
    EXPECT_LT(boxes[1].x1, boxes[2].x1);
  }
}

// NaN is neither above nor below a threshold, so a decoder that only skipped scores below it would
// let these through. The call still succeeds, because the shape is valid.
TEST(EngineYolov3, NaNTensorsYieldNoBoxes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (Engine e : {Engine::OpenVINO, Engine::TensorRT}) {
    SCOPED_TRACE(name_of(e));
    YoloBlock block(3, 7, 3, 3, nan);
    // The same block serves both images; 21 channels are three slots of seven values.
    Decoded d = run(e, kstest::concat({&block, &block}), {2, 21, 3, 3}, input_size(416, 416));
    ASSERT_TRUE(d.ok) << "two images read";
    ASSERT_EQ(d.result.boxes()->size(), 2u);
    for (const auto& list : *d.result.boxes()) EXPECT_TRUE(list.empty());
  }
}

TEST(EngineYolov3, BlockDecodersIgnoreWhatTheirTablesCannotServe) {
  // A fill of 30 would pass the threshold in every slot, so a call that got past its checks would
  // show up as boxes.
  YoloBlock block(3, 6, 1, 1, 30.0f);
  std::vector<DetectionBoxResult> boxes;
  // The four calls fail for an output index past the last, a negative index, dims of only three
  // values, and nine channels, which leave three values per slot. They share one vector, so a box
  // from one of them would be noticed.
  kestrom::ai::ParseYOLOV3Output(block.data.data(), 100, 100, {1, 18, 1, 1}, 3, {}, boxes, 0.8);
  kestrom::ai::RTParseYOLOV3Output(block.data.data(), 100, 100, {1, 18, 1, 1}, -1, {}, boxes, 0.8);
  kestrom::ai::ParseYOLOV3Output(block.data.data(), 100, 100, {1, 18, 1}, 0, {}, boxes, 0.8);
  kestrom::ai::RTParseYOLOV3Output(block.data.data(), 100, 100, {1, 9, 1, 1}, 0, {}, boxes, 0.8);
  EXPECT_TRUE(boxes.empty());
  kestrom::ai::RTParseYOLOV3Output(block.data.data(), 100, 100, {1, 18, 1, 1}, 0, {}, boxes, 0.8);
  // Three slots times one cell times one class.
  EXPECT_EQ(boxes.size(), 3u);  // the same block through a usable call
}
