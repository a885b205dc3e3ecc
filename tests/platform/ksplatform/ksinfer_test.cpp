// ksinfer: the example networks through ksinfer and their translators, the
// results checked against what the frames themselves show.
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "detection_padding.h"
#include "gst_test_support.h"
#include "gstksmeta_read.h"
#include "made_models.h"
#include "platform_test_support.h"

using kestrom::ai::Result;

namespace {

const std::string networks_dir = KS_NETWORKS_DIR;
const std::string labels_dir = std::string(KS_SOURCE_DIR) + "/examples/labels/";

// One RGB frame of a harness's output, kept mapped while alive.
class RgbFrame {
 public:
  explicit RgbFrame(GstBuffer* buffer, int width, int height)
      : buffer_(buffer), width_(width), height_(height) {
    gst_buffer_map(buffer_, &map_, GST_MAP_READ);
  }
  ~RgbFrame() {
    gst_buffer_unmap(buffer_, &map_);
    gst_buffer_unref(buffer_);
  }
  RgbFrame(const RgbFrame&) = delete;
  RgbFrame& operator=(const RgbFrame&) = delete;
  // Sample `c` (0 R, 1 G, 2 B) of the pixel at (x, y); rows are padded to 4 bytes.
  int at(int x, int y, int c) const {
    const int stride = (width_ * 3 + 3) / 4 * 4;
    return map_.data[y * stride + x * 3 + c];
  }
  GstBuffer* buffer() const { return buffer_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  GstBuffer* buffer_;
  GstMapInfo map_;
  int width_;
  int height_;
};

// A harness over `description` fed by videotestsrc with `pattern` as
// `format` frames of `width` × `height`.
GstHarness* infer_harness(const std::string& description, const std::string& pattern, int width,
                          int height, const std::string& format = "RGB") {
  GstHarness* h = gst_harness_new_parse(description.c_str());
  const std::string src =
      "videotestsrc pattern=" + pattern + " ! capsfilter caps=video/x-raw,format=" + format +
      ",framerate=30/1,width=" + std::to_string(width) + ",height=" + std::to_string(height);
  gst_harness_add_src_parse(h, src.c_str(), FALSE);
  return h;
}

// The result the translator attached to `frame`, nullptr when not exactly one.
const Result* only_result(GstBuffer* frame) {
  EXPECT_EQ(ks_meta_result_count(frame), 1u);
  return ks_meta_result_count(frame) == 1 ? ks_meta_result(frame, 0) : nullptr;
}

// The boxes of the one image of the one detection result on `frame`;
// nullptr (the test failing) when the frame has none or none found.
const std::vector<kestrom::ai::DetectionBoxResult>* image_boxes(GstBuffer* frame) {
  const Result* r = only_result(frame);
  if (r == nullptr) return nullptr;
  EXPECT_NE(r->boxes(), nullptr);
  if (r->boxes() == nullptr) return nullptr;
  EXPECT_EQ(r->boxes()->size(), 1u);
  if (r->boxes()->size() != 1 || r->boxes()->at(0).empty()) {
    ADD_FAILURE() << "no box";
    return nullptr;
  }
  return &r->boxes()->at(0);
}

// A box around the point (cx, cy) of the frame.
void expect_holds(const kestrom::ai::DetectionBoxResult& b, double cx, double cy) {
  EXPECT_LT(b.x1, cx);
  EXPECT_GT(b.x2, cx);
  EXPECT_LT(b.y1, cy);
  EXPECT_GT(b.y2, cy);
}

// Centre of the bright pixels, as fractions of the frame.
bool bright_centre(const RgbFrame& f, double* cx, double* cy) {
  double sx = 0, sy = 0, n = 0;
  for (int y = 0; y < f.height(); ++y) {
    for (int x = 0; x < f.width(); ++x) {
      if (f.at(x, y, 0) + f.at(x, y, 1) + f.at(x, y, 2) < 3 * 128) continue;
      sx += x + 0.5;
      sy += y + 0.5;
      n += 1;
    }
  }
  if (n == 0) return false;
  *cx = sx / n / f.width();
  *cy = sy / n / f.height();
  return true;
}

TEST(KsInfer, SsdBoxSitsOnTheBall) {
  constexpr int kWidth = 320, kHeight = 240;
  GstHarness* h = infer_harness(
      "ksinfer model=" + networks_dir +
          "/ssd_ball.onnx ! kstrans_ssd max_count=1 threshold=0.8 label=" + labels_dir + "ball.txt",
      "ball", kWidth, kHeight);
  double last_cx = -1;
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    ASSERT_EQ(gst_harness_push_from_src(h), GST_FLOW_OK);
    RgbFrame frame(gst_harness_pull(h), kWidth, kHeight);
    double cx = 0, cy = 0;
    ASSERT_TRUE(bright_centre(frame, &cx, &cy));
    EXPECT_NE(cx, last_cx) << "the ball did not move";
    last_cx = cx;
    const std::vector<kestrom::ai::DetectionBoxResult>* boxes = image_boxes(frame.buffer());
    ASSERT_NE(boxes, nullptr);
    ASSERT_EQ(boxes->size(), 1u);
    const kestrom::ai::DetectionBoxResult& b = boxes->at(0);
    EXPECT_EQ(b.obj_label, "ball");
    EXPECT_GT(b.prob, 0.99f);
    expect_holds(b, cx, cy);
    // The box is the ball's, not much more: a 20-pixel radius.
    EXPECT_NEAR(b.x2 - b.x1, 40.0 / kWidth, 0.03);
    EXPECT_NEAR(b.y2 - b.y1, 40.0 / kHeight, 0.03);
  }
  gst_harness_teardown(h);
}

TEST(KsInfer, YoloBoxesSitOnTheBall) {
  constexpr int kSide = 416;
  GstHarness* h = infer_harness(
      "ksinfer model=" + networks_dir +
          "/yolo_bright.onnx outputs=yolo_52,yolo_26,yolo_13 ! kstrans_yolo class_num=1 "
          "mask=(0,1,2),(0,1,2),(0,1,2) anchor=(40,40),(40,40),(40,40) use-sigmoid=true "
          "threshold=0.5 label=" +
          labels_dir + "bright.txt",
      "ball", kSide, kSide);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    ASSERT_EQ(gst_harness_push_from_src(h), GST_FLOW_OK);
    RgbFrame frame(gst_harness_pull(h), kSide, kSide);
    double cx = 0, cy = 0;
    ASSERT_TRUE(bright_centre(frame, &cx, &cy));
    const std::vector<kestrom::ai::DetectionBoxResult>* boxes = image_boxes(frame.buffer());
    ASSERT_NE(boxes, nullptr);
    for (const kestrom::ai::DetectionBoxResult& b : *boxes) {
      EXPECT_EQ(b.obj_label, "bright");
      EXPECT_GT(b.prob, 0.5f);
      expect_holds(b, cx, cy);
    }
  }
  gst_harness_teardown(h);
}

// yolo_declared declares its outputs in kstrans_yolo's blob order, which
// is not the order OpenCV lists them in: with outputs unset, the file's
// order is the one the translator gets.
TEST(KsInfer, OutputsComeInTheOrderTheFileDeclares) {
  const std::string model = networks_dir + "/yolo_declared.onnx";
  const std::vector<cv::String> declared = {"yolo_52", "yolo_26", "yolo_13"};
  ASSERT_NE(cv::dnn::readNet(model).getUnconnectedOutLayersNames(), declared)
      << "the network no longer shows the difference";
  constexpr int kSide = 416;
  GstHarness* h = infer_harness(
      "ksinfer model=" + model +
          " ! kstrans_yolo class_num=1 mask=(0,1,2),(0,1,2),(0,1,2) anchor=(40,40),(40,40),(40,40) "
          "use-sigmoid=true threshold=0.5 label=" +
          labels_dir + "bright.txt",
      "ball", kSide, kSide);
  ASSERT_EQ(gst_harness_push_from_src(h), GST_FLOW_OK);
  RgbFrame frame(gst_harness_pull(h), kSide, kSide);
  double cx = 0, cy = 0;
  ASSERT_TRUE(bright_centre(frame, &cx, &cy));
  const std::vector<kestrom::ai::DetectionBoxResult>* boxes = image_boxes(frame.buffer());
  ASSERT_NE(boxes, nullptr);
  // In any other order the boxes of the 13x13 blob land all over the frame.
  EXPECT_LT(boxes->size(), 20u);
  for (const kestrom::ai::DetectionBoxResult& b : *boxes) expect_holds(b, cx, cy);
  gst_harness_teardown(h);
}

TEST(DetectionPadding, PadsWithRecordsOfNoImageAndRefusesMore) {
  const float two[] = {0, 1, 0.9f, 0.1f, 0.1f, 0.2f, 0.2f, 0, 1, 0.8f, 0.5f, 0.5f, 0.7f, 0.7f};
  std::vector<float> out(4 * ksplatform::kDetectionFloats, 5.0f);
  ASSERT_TRUE(ksplatform::pad_detections(two, 2, 4, out.data()));
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 14), std::vector<float>(two, two + 14));
  for (size_t r = 2; r < 4; ++r) {
    EXPECT_EQ(out[r * 7], -1.0f);
    for (size_t k = 1; k < 7; ++k) EXPECT_EQ(out[r * 7 + k], 0.0f);
  }
  std::vector<float> untouched(7, 5.0f);
  EXPECT_FALSE(ksplatform::pad_detections(two, 2, 1, untouched.data()));
  EXPECT_EQ(untouched, std::vector<float>(7, 5.0f));
  ASSERT_TRUE(ksplatform::pad_detections(two, 0, 1, untouched.data()));
  EXPECT_EQ(untouched[0], -1.0f);
  // Rows of zeros after the last detection are no records; a zero row
  // between two detections is one.
  const float gapped[] = {0, 1, 0.9f, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0.7f, 0,
                          0, 1, 1,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ksplatform::detection_records(gapped, 5), 3u);
  EXPECT_EQ(ksplatform::detection_records(gapped, 2), 1u);
  EXPECT_EQ(ksplatform::detection_records(gapped + 21, 2), 0u);
}

// An RGB frame of the cells detector's 128 x 96 with the first `bright`
// of its twelve 32 x 32 cells (row by row) white.
GstBuffer* cells_frame(int bright, GstClockTime pts) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 128 * 96 * 3, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  for (int y = 0; y < 96; ++y) {
    for (int x = 0; x < 128; ++x) {
      const bool on = (y / 32) * 4 + x / 32 < bright;
      for (int c = 0; c < 3; ++c) map.data[(y * 128 + x) * 3 + c] = on ? 255 : 0;
    }
  }
  gst_buffer_unmap(buffer, &map);
  GST_BUFFER_PTS(buffer) = pts;
  return buffer;
}

// A Caffe detector keeps a different count of detections frame by frame;
// max-detections gives kstrans_ssd the count it reads every time.
TEST(KsInfer, DetectionsPaddedToMaxDetectionsFrameByFrame) {
  const kstest::TempFile config(kstest::cells_detector_prototxt(8), ".prototxt");
  const kstest::TempFile model(kstest::caffe_weights(), ".caffemodel");
  GstHarness* h = gst_harness_new_parse(
      ("ksinfer model=" + model.path() + " config=" + config.path() +
       " max-detections=10 ! kstrans_ssd max_count=10 threshold=0.5 label=" + labels_dir +
       "ball.txt")
          .c_str());
  gst_harness_set_src_caps_str(h, "video/x-raw,format=RGB,width=128,height=96,framerate=30/1");
  const struct {
    int bright;
    size_t boxes;
  } frames[] = {{12, 8}, {2, 2}, {0, 0}, {5, 5}, {8, 8}};
  for (const auto& f : frames) {
    SCOPED_TRACE(std::to_string(f.bright) + " bright cells");
    ASSERT_EQ(gst_harness_push(h, cells_frame(f.bright, 0)), GST_FLOW_OK);
    GstBuffer* frame = gst_harness_pull(h);
    const Result* r = only_result(frame);
    if (r != nullptr) {
      ASSERT_NE(r->boxes(), nullptr);
      ASSERT_EQ(r->boxes()->size(), 1u);
      EXPECT_EQ(r->boxes()->at(0).size(), f.boxes);
      for (const kestrom::ai::DetectionBoxResult& b : r->boxes()->at(0)) {
        EXPECT_EQ(b.obj_label, "ball");
        // On a bright cell: its index row by row is below `bright`.
        const int cell =
            static_cast<int>((b.y1 + b.y2) / 2 * 3) * 4 + static_cast<int>((b.x1 + b.x2) / 2 * 4);
        EXPECT_LT(cell, f.bright);
        EXPECT_NEAR(b.x2 - b.x1, 0.25, 1e-4);
        EXPECT_NEAR(b.y2 - b.y1, 1.0 / 3, 1e-4);
      }
    }
    gst_buffer_unref(frame);
  }
  gst_harness_teardown(h);
}

// More detections than max-detections end the stream, naming both counts.
TEST(KsInfer, MoreDetectionsThanMaxDetectionsEndTheStream) {
  const kstest::TempFile config(kstest::cells_detector_prototxt(8), ".prototxt");
  const kstest::TempFile model(kstest::caffe_weights(), ".caffemodel");
  const kstest::PipelineOutcome outcome = kstest::run_pipeline(
      "videotestsrc num-buffers=2 pattern=white ! video/x-raw,width=128,height=96 ! ksinfer "
      "model=" +
      model.path() + " config=" + config.path() + " max-detections=4 ! fakesink");
  EXPECT_FALSE(outcome.reached_eos);
  EXPECT_NE(outcome.error.find("output \"detection_out\" holds 8 detections, more than "
                               "max-detections 4"),
            std::string::npos)
      << outcome.error;
}

// The colours of examples/labels/colours.txt, in its order.
const std::vector<std::string> colour_labels = {"black", "white",  "red",  "green",
                                                "blue",  "yellow", "cyan", "magenta"};

// The colour class of a pixel: each channel read as off or on.
int colour_class(int r, int g, int b) {
  const bool R = r >= 128, G = g >= 128, B = b >= 128;
  static const int classes[2][2][2] = {{{0, 4}, {3, 6}}, {{2, 7}, {5, 1}}};  // [R][G][B]
  return classes[R][G][B];
}

// The colour class of every pixel of the frame's region [x0, x1) × [y0, y1),
// or -1 when the region holds more than one.
int region_class(const RgbFrame& f, int x0, int y0, int x1, int y1) {
  int found = -1;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const int c = colour_class(f.at(x, y, 0), f.at(x, y, 1), f.at(x, y, 2));
      if (found >= 0 && c != found) return -1;
      found = c;
    }
  }
  return found;
}

// Checks a segmentation map of `cols` × `rows` cells against the frame:
// every cell whose region of the frame shows one colour has its class.
// Returns the number of cells checked.
int expect_map_matches_frame(const RgbFrame& frame, const kestrom::ai::Segments& segments, int cols,
                             int rows, int grid_cols, int grid_rows) {
  EXPECT_EQ(segments.size(), 1u);
  if (segments.size() != 1 || segments[0].size() != size_t(rows)) return 0;
  int checked = 0;
  for (int gr = 0; gr < grid_rows; ++gr) {
    for (int gc = 0; gc < grid_cols; ++gc) {
      const int expected =
          region_class(frame, gc * frame.width() / grid_cols, gr * frame.height() / grid_rows,
                       (gc + 1) * frame.width() / grid_cols, (gr + 1) * frame.height() / grid_rows);
      if (expected < 0) continue;
      // The map cell at the middle of the grid cell.
      const int y = (2 * gr + 1) * rows / (2 * grid_rows);
      const int x = (2 * gc + 1) * cols / (2 * grid_cols);
      const kestrom::ai::SegmentResult& cell = segments[0][y].at(x);
      EXPECT_EQ(cell.class_id, expected) << "grid cell " << gc << ", " << gr;
      EXPECT_EQ(cell.label, colour_labels[expected]);
      ++checked;
    }
  }
  return checked;
}

TEST(KsInfer, SegmentClassesAreTheColourBars) {
  constexpr int kWidth = 320, kHeight = 240;
  GstHarness* h = infer_harness("ksinfer model=" + networks_dir +
                                    "/segment_colour.onnx ! kstrans_segment class_num=8 "
                                    "blob_width=32 blob_height=24 label=" +
                                    labels_dir + "colours.txt",
                                "smpte", kWidth, kHeight);
  ASSERT_EQ(gst_harness_push_from_src(h), GST_FLOW_OK);
  RgbFrame frame(gst_harness_pull(h), kWidth, kHeight);
  const Result* r = only_result(frame.buffer());
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->segments(), nullptr);
  // All seven bars of the upper part, and some of the rest.
  EXPECT_GT(expect_map_matches_frame(frame, *r->segments(), 32, 24, 32, 24), 7 * 4 * 16);
  gst_harness_teardown(h);
}

TEST(KsInfer, FcnGridClassesAreTheColourBars) {
  constexpr int kWidth = 320, kHeight = 240;
  GstHarness* h = infer_harness("ksinfer model=" + networks_dir +
                                    "/fcn_colour.onnx ! kstrans_fcn class_num=8 blob_width=8 "
                                    "blob_height=6 input_width=128 input_height=96 label=" +
                                    labels_dir + "colours.txt",
                                "smpte", kWidth, kHeight);
  ASSERT_EQ(gst_harness_push_from_src(h), GST_FLOW_OK);
  RgbFrame frame(gst_harness_pull(h), kWidth, kHeight);
  const Result* r = only_result(frame.buffer());
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->segments(), nullptr);
  EXPECT_GE(expect_map_matches_frame(frame, *r->segments(), 128, 96, 8, 6), 8);
  gst_harness_teardown(h);
}

struct SolidCase {
  const char* pattern;
  const char* format;
  const char* label;
};

void PrintTo(const SolidCase& c, std::ostream* os) { *os << c.pattern << " " << c.format; }

class KsInferClassifier : public ::testing::TestWithParam<SolidCase> {};

TEST_P(KsInferClassifier, LabelIsTheFrameColour) {
  const SolidCase& c = GetParam();
  GstHarness* h = infer_harness("ksinfer model=" + networks_dir +
                                    "/classifier_colour.onnx ! kstrans_classifier class_num=8 "
                                    "label=" +
                                    labels_dir + "colours.txt",
                                c.pattern, 80, 60, c.format);
  ASSERT_EQ(gst_harness_push_from_src(h), GST_FLOW_OK);
  GstBuffer* frame = gst_harness_pull(h);
  const Result* r = only_result(frame);
  if (r != nullptr) {
    ASSERT_NE(r->classifications(), nullptr);
    ASSERT_EQ(r->classifications()->size(), 1u);
    EXPECT_EQ(r->classifications()->at(0).label, c.label);
    EXPECT_GT(r->classifications()->at(0).prob, 0.9f);
  }
  gst_buffer_unref(frame);
  gst_harness_teardown(h);
}

INSTANTIATE_TEST_SUITE_P(
    SolidFrames, KsInferClassifier,
    ::testing::Values(SolidCase{"red", "RGB", "red"}, SolidCase{"green", "BGR", "green"},
                      SolidCase{"blue", "xRGB", "blue"}, SolidCase{"white", "BGRA", "white"},
                      SolidCase{"black", "GRAY8", "black"}, SolidCase{"white", "GRAY8", "white"}),
    [](const ::testing::TestParamInfo<SolidCase>& test) {
      return std::string(test.param.pattern) + "_" + test.param.format;
    });

}  // namespace
