// ksinfer: the example networks through ksinfer and their translators, the
// results checked against what the frames themselves show.
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gst_test_support.h"
#include "gstksmeta_read.h"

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

// A harness over `description` fed by videotestsrc with `pattern` as RGB
// frames of `width` × `height`.
GstHarness* infer_harness(const std::string& description, const std::string& pattern, int width,
                          int height) {
  GstHarness* h = gst_harness_new_parse(description.c_str());
  const std::string src =
      "videotestsrc pattern=" + pattern +
      " ! capsfilter caps=video/x-raw,format=RGB,framerate=30/1,width=" + std::to_string(width) +
      ",height=" + std::to_string(height);
  gst_harness_add_src_parse(h, src.c_str(), FALSE);
  return h;
}

// The result the translator attached to `frame`, nullptr when not exactly one.
const Result* only_result(GstBuffer* frame) {
  EXPECT_EQ(ks_meta_result_count(frame), 1u);
  return ks_meta_result_count(frame) == 1 ? ks_meta_result(frame, 0) : nullptr;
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
    const Result* r = only_result(frame.buffer());
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->boxes(), nullptr);
    ASSERT_EQ(r->boxes()->size(), 1u);
    ASSERT_EQ(r->boxes()->at(0).size(), 1u);
    const kestrom::ai::DetectionBoxResult& b = r->boxes()->at(0)[0];
    EXPECT_EQ(b.obj_label, "ball");
    EXPECT_GT(b.prob, 0.99f);
    EXPECT_LT(b.x1, cx);
    EXPECT_GT(b.x2, cx);
    EXPECT_LT(b.y1, cy);
    EXPECT_GT(b.y2, cy);
    // The box is the ball's, not much more: a 20-pixel radius.
    EXPECT_NEAR(b.x2 - b.x1, 40.0 / kWidth, 0.03);
    EXPECT_NEAR(b.y2 - b.y1, 40.0 / kHeight, 0.03);
  }
  gst_harness_teardown(h);
}

}  // namespace
