// ksoverlay: pixels change where a result is drawn and nowhere else.
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gst_test_support.h"
#include "platform_test_support.h"

using kestrom::ai::DetectionBoxResult;
using kestrom::ai::Result;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

// Which pixels of a black frame a drawing changed.
class Drawn {
 public:
  // Copies its findings out of the buffer, so a Drawn outlives the frame it was made from. Only
  // plane 0 is read, which suits packed and grey formats but not planar ones.
  Drawn(GstBuffer* out, const GstVideoInfo& info) : changed_(kWidth * kHeight, false) {
    GstMapInfo map;
    gst_buffer_map(out, &map, GST_MAP_READ);
    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    const int pixel = GST_VIDEO_INFO_COMP_PSTRIDE(&info, 0);
    const bool padded = GST_VIDEO_INFO_N_COMPONENTS(&info) == 3 && pixel == 4;
    const int pad_byte = GST_VIDEO_INFO_COMP_POFFSET(&info, 0) == 0 ? 3 : 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const guint8* p = map.data + y * stride + x * pixel;
        for (int i = 0; i < pixel; ++i) {
          if (padded && i == pad_byte) continue;  // the unused byte of xRGB and its kin
          // The input was all zeros, so any other value means a change. Something drawn in pure
          // black would not be noticed.
          if (p[i] != 0) changed_[y * kWidth + x] = true;
        }
      }
    }
    gst_buffer_unmap(out, &map);
  }
  // There is no bounds check: x must stay below kWidth and y below kHeight, which also limits x1
  // and y1 in count() to the frame size.
  bool at(int x, int y) const { return changed_[y * kWidth + x]; }
  // Changed pixels in the rectangle [x0, x1) × [y0, y1).
  int count(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) n += at(x, y);
    }
    return n;
  }

 private:
  std::vector<bool> changed_;
};

// Pushes a black `format` frame carrying `results` through ksoverlay.
Drawn overlay(const std::string& format, const std::vector<Result>& results,
              const std::string& properties = "") {
  const std::string caps = "video/x-raw,format=" + format + ",width=" + std::to_string(kWidth) +
                           ",height=" + std::to_string(kHeight) + ",framerate=30/1";
  // Size and strides come from the same caps the harness negotiates, so the buffer allocated here
  // and the reading in Drawn agree on the layout.
  GstVideoInfo info;
  GstCaps* parsed = gst_caps_from_string(caps.c_str());
  gst_video_info_from_caps(&info, parsed);
  gst_caps_unref(parsed);

  GstHarness* h = gst_harness_new_parse(("ksoverlay " + properties).c_str());
  gst_harness_set_src_caps_str(h, caps.c_str());
  GstBuffer* frame = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  // Fresh memory has undefined content, and Drawn depends on every byte starting at zero.
  gst_buffer_memset(frame, 0, 0, GST_VIDEO_INFO_SIZE(&info));
  const kstest::TranslatorPad translator("translator");
  for (const Result& r : results) translator.attach(frame, r);

  EXPECT_EQ(gst_harness_push(h, frame), GST_FLOW_OK);
  GstBuffer* out = gst_harness_pull(h);
  // Has to be built before the unref below, while the pixels still exist.
  Drawn drawn(out, info);
  gst_buffer_unref(out);
  gst_harness_teardown(h);
  return drawn;
}

// Wraps the records as the boxes of a single image.
Result boxes(std::vector<DetectionBoxResult> records) {
  Result r;
  r.make_boxes().push_back(std::move(records));
  return r;
}

DetectionBoxResult box(float x1, float y1, float x2, float y2) {
  DetectionBoxResult b;
  b.obj_label = "car";
  b.x1 = x1;
  b.y1 = y1;
  b.x2 = x2;
  b.y2 = y2;
  b.prob = 0.9f;
  return b;
}

// A box in the lower right: (80, 60) to (140, 100) in pixels.
const DetectionBoxResult lower_right = box(0.5f, 0.5f, 0.875f, 0.8333f);

TEST(KsOverlay, DrawsABoxOnItsEdgesInEveryFormat) {
  for (const char* format : {"RGB", "BGR", "RGBx", "BGRx", "xRGB", "xBGR", "GRAY8"}) {
    SCOPED_TRACE(format);
    // The empty regions leave room for the line's thickness: up to 3 pixels inward from each edge
    // (84 and 64 on one side, 137 and 97 on the other), 4 outward on the left and 3 below. The top
    // edge has no probe of its own.
    const Drawn d = overlay(format, {boxes({lower_right})});
    EXPECT_TRUE(d.at(80, 80)) << "left edge";
    EXPECT_TRUE(d.at(140, 80)) << "right edge";
    EXPECT_TRUE(d.at(110, 100)) << "bottom edge";
    EXPECT_GT(d.count(80, 45, 140, 60), 0) << "label above the box";
    EXPECT_EQ(d.count(84, 64, 137, 97), 0) << "inside the box";
    EXPECT_EQ(d.count(0, 0, 76, kHeight), 0) << "left of the box";
    EXPECT_EQ(d.count(0, 104, kWidth, kHeight), 0) << "below the box";
    EXPECT_EQ(d.count(0, 0, kWidth, 40), 0) << "above the label";
  }
}

TEST(KsOverlay, LeavesFramesAloneWithoutResultsOrWhenNotAskedTo) {
  EXPECT_EQ(overlay("RGB", {}).count(0, 0, kWidth, kHeight), 0);
  EXPECT_EQ(
      overlay("RGB", {boxes({lower_right})}, "draw=pose+segments").count(0, 0, kWidth, kHeight), 0);
  // The counterpart of the check above: the same box does change pixels when boxes are asked for,
  // so the zero there is due to the draw property.
  EXPECT_GT(overlay("RGB", {boxes({lower_right})}, "draw=boxes").count(0, 0, kWidth, kHeight), 0);
}

TEST(KsOverlay, SkipsRecordsWithoutFiniteCoordinates) {
  const float inf = INFINITY;
  // Each record has just one bad coordinate, NaN in the first and infinity in the second. That
  // must be enough to drop the whole record, its label included.
  const Drawn d = overlay("RGB", {boxes({box(NAN, 0.1f, 0.5f, 0.5f), box(0.1f, 0.1f, inf, 0.5f)})});
  EXPECT_EQ(d.count(0, 0, kWidth, kHeight), 0);
  // A box far beyond the frame: its edges are outside, its label is kept in
  // view at the top left.
  const Drawn far = overlay("RGB", {boxes({box(-1e30f, -1e30f, 1e30f, 1e30f)})});
  // 1e30 is finite, so this record is not skipped, yet 1e30 * 160 is far beyond an int and needs
  // limiting before it becomes a pixel position. The label has to fall in the top left 80 × 40
  // area's first 30 rows, with nothing drawn lower down.
  EXPECT_GT(far.count(0, 0, kWidth / 2, kHeight / 4), 0);
  EXPECT_EQ(far.count(0, kHeight / 4, kWidth, kHeight), 0);
}

TEST(KsOverlay, DrawsPoseKeypointsAndLimbs) {
  // A keypoint has equal corners and carries a name, while the limb below runs from (x1, y1) to
  // (x2, y2) with an empty obj_label. Both are marked by meta "pose".
  DetectionBoxResult neck = box(0.25f, 0.5f, 0.25f, 0.5f);  // (40, 60)
  neck.obj_label = neck.class_label = "neck";
  neck.meta = "pose";
  DetectionBoxResult limb = box(0.5f, 0.25f, 0.875f, 0.25f);  // (80, 30) to (140, 30)
  limb.obj_label = "";
  limb.class_label = "pose";
  limb.meta = "pose";
  limb.obj_id = 30;
  const Drawn d = overlay("RGB", {boxes({neck, limb})});
  EXPECT_TRUE(d.at(40, 60)) << "keypoint";
  EXPECT_TRUE(d.at(110, 30)) << "limb";
  EXPECT_EQ(d.count(0, 70, kWidth, kHeight), 0) << "below both";
  // The limb lies on row 30, so its line may reach down to row 35 at most. The keypoint at row 60
  // has rows 50 to 69 to itself, and its column 40 stays clear of the limb's side, which begins at
  // 70.
  EXPECT_EQ(d.count(70, 36, kWidth, 50), 0) << "below the limb";
  EXPECT_EQ(d.count(0, 0, 70, 50), 0) << "above the keypoint";
  // Pose records are not boxes: no label band, and nothing with draw=boxes.
  EXPECT_EQ(overlay("RGB", {boxes({neck, limb})}, "draw=boxes").count(0, 0, kWidth, kHeight), 0);
}

TEST(KsOverlay, BlendsSegmentationScaledToTheFrameLeavingBackgroundClear) {
  // A 2 × 2 map: class 3 in the top left cell only.
  Result map;
  auto& rows = map.make_segments().emplace_back();
  rows.push_back({{3, "car"}, {0, "background"}});
  rows.push_back({{0, "background"}, {0, "background"}});
  const Drawn d = overlay("BGRx", {map});
  // Each cell covers 80 × 60 pixels, so all 4800 pixels of the first one must change. Smooth
  // scaling would spill over column 80 or row 60 and break the two zero counts, which together
  // cover the three background cells.
  EXPECT_EQ(d.count(0, 0, kWidth / 2, kHeight / 2), kWidth / 2 * kHeight / 2);
  EXPECT_EQ(d.count(kWidth / 2, 0, kWidth, kHeight), 0);
  EXPECT_EQ(d.count(0, kHeight / 2, kWidth, kHeight), 0);
}

TEST(KsOverlay, WritesTheBestClassOfAClassification) {
  Result r;
  r.make_classifications().push_back({0, "", "dog", 0.7f});
  const Drawn d = overlay("GRAY8", {r});
  // The text may sit anywhere in the lower half, so its exact place and size can change freely,
  // but the top 30 rows must stay untouched.
  EXPECT_GT(d.count(0, kHeight / 2, kWidth, kHeight), 0);
  EXPECT_EQ(d.count(0, 0, kWidth, kHeight / 4), 0);
}

}  // namespace
