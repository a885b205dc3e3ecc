/*
 * Draws one inference result onto a frame in place. draw_result derives a pen from the frame size,
 * then hands the records to the drawing routine for their kind, as far as the `what` flags allow.
 * Box and pose coordinates pass through to_pixels, which turns fractions into bounded pixel
 * positions, and colours are put into the frame's channel order by pixel(). Boxes and
 * classifications share one label routine that fits the text band to the frame.
 */
#include "overlay_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <string>

namespace ksplatform {

namespace {

using kestrom::ai::DetectionBoxResult;

struct Rgb {
  int r, g, b;
};

// Distinct, saturated colours, picked by class or label.
const Rgb palette[] = {{230, 25, 75},  {60, 180, 75},   {255, 225, 25}, {0, 130, 200},
                       {245, 130, 48}, {145, 30, 180},  {70, 240, 240}, {240, 50, 230},
                       {210, 245, 60}, {250, 190, 212}, {0, 128, 128},  {170, 110, 40}};
constexpr size_t palette_size = sizeof(palette) / sizeof(palette[0]);

// Wraps around the twelve entries, so key 14 gets the same colour as key 2.
Rgb colour_for(size_t key) { return palette[key % palette_size]; }
Rgb colour_for(const std::string& label) { return colour_for(std::hash<std::string>()(label)); }

// Lists the components in memory order, with 255 in the spare byte of four-channel layouts. Gray
// leaves the switch for a weighted luma: {230, 25, 75} gives 91995 / 1000 = 91.
cv::Scalar pixel(PixelLayout layout, Rgb c) {
  switch (layout) {
    case PixelLayout::RGB:
    case PixelLayout::RGBx:
      return cv::Scalar(c.r, c.g, c.b, 255);
    case PixelLayout::BGR:
    case PixelLayout::BGRx:
      return cv::Scalar(c.b, c.g, c.r, 255);
    case PixelLayout::xRGB:
      return cv::Scalar(255, c.r, c.g, c.b);
    case PixelLayout::xBGR:
      return cv::Scalar(255, c.b, c.g, c.r);
    case PixelLayout::Gray:
      break;
  }
  return cv::Scalar((c.r * 299 + c.g * 587 + c.b * 114) / 1000);
}

// A fraction of the frame as a pixel position. Far-off values are held a
// frame away, which OpenCV still clips but cannot overflow on.
bool to_pixels(float fx, float fy, const cv::Mat& frame, cv::Point* out) {
  if (!std::isfinite(fx) || !std::isfinite(fy)) return false;
  // On a frame 640 pixels wide 0.25 becomes 160, while 5.0 is held at 1280 and -3.0 at -640.
  const float x = std::min(std::max(fx, -1.0f), 2.0f) * static_cast<float>(frame.cols);
  const float y = std::min(std::max(fy, -1.0f), 2.0f) * static_cast<float>(frame.rows);
  *out = cv::Point(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
  return true;
}

struct Pen {
  int thickness;
  double font_scale;
  int font_thickness;
};

// Scales strokes and text with the shorter side: 1920x1080 gives thickness 4, font scale 1.35 and
// font thickness 2, while 320x240 falls to the floors 1, 0.35 and 1.
Pen pen_for(const cv::Mat& frame) {
  const int side = std::min(frame.cols, frame.rows);
  return {std::max(1, side / 240), std::max(0.35, side / 800.0), std::max(1, side / 480)};
}

// `text` on a filled band whose bottom-left corner is `at`, kept inside the
// frame.
void label(cv::Mat& frame, PixelLayout layout, const std::string& text, cv::Point at, Rgb band,
           const Pen& pen) {
  int baseline = 0;
  const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, pen.font_scale,
                                        pen.font_thickness, &baseline);
  // getTextSize leaves the part below the baseline out of its height, so it is added to make room
  // for descenders.
  const int height = size.height + baseline + 2;
  // The outer max wins when the text is wider than the frame: the band then starts at 0 and is cut
  // on the right. The next line likewise keeps the top edge of a band that is too tall.
  at.x = std::max(0, std::min(at.x, frame.cols - size.width - 2));
  at.y = std::max(height, std::min(at.y, frame.rows));
  cv::rectangle(frame, cv::Point(at.x, at.y - height), cv::Point(at.x + size.width + 2, at.y),
                pixel(layout, band), cv::FILLED);
  // Compares luma times 1000 with 128 times 1000: {0, 130, 200} gives 99110 and takes white ink,
  // {255, 225, 25} gives 211170 and takes black.
  const bool dark_band = band.r * 299 + band.g * 587 + band.b * 114 < 128000;
  const Rgb ink = dark_band ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
  cv::putText(frame, text, cv::Point(at.x + 1, at.y - baseline - 1), cv::FONT_HERSHEY_SIMPLEX,
              pen.font_scale, pixel(layout, ink), pen.font_thickness, cv::LINE_AA);
}

std::string score_text(const std::string& name, float prob) {
  char score[32];
  std::snprintf(score, sizeof score, "%.2f", static_cast<double>(prob));
  return name.empty() ? std::string(score) : name + " " + score;
}

// Pose records carry "pose" in `meta`; a link also carries it in
// `class_label`, a keypoint its name.
bool is_pose(const DetectionBoxResult& b) { return b.meta == "pose"; }
bool is_limb(const DetectionBoxResult& b) { return b.class_label == "pose"; }

void draw_box(cv::Mat& frame, PixelLayout layout, const DetectionBoxResult& b, const Pen& pen) {
  cv::Point p1, p2;
  if (!to_pixels(b.x1, b.y1, frame, &p1) || !to_pixels(b.x2, b.y2, frame, &p2)) return;
  const Rgb colour = colour_for(b.obj_label);
  // A dark rim keeps the box visible on a background of its own colour.
  cv::rectangle(frame, p1, p2, pixel(layout, {0, 0, 0}), pen.thickness + 2);
  cv::rectangle(frame, p1, p2, pixel(layout, colour), pen.thickness);
  // Corners may come in either order, so the minima give the top-left one. The band stands on the
  // box's top edge, and label() pushes it down into the box near the top of the frame.
  label(frame, layout, score_text(b.obj_label, b.prob),
        cv::Point(std::min(p1.x, p2.x), std::min(p1.y, p2.y)), colour, pen);
}

void draw_pose(cv::Mat& frame, PixelLayout layout, const std::vector<DetectionBoxResult>& records,
               const Pen& pen) {
  // Limbs first, so that the keypoints stay visible on top of them.
  for (const auto& b : records) {
    cv::Point p1, p2;
    if (!is_pose(b) || !is_limb(b)) continue;
    if (!to_pixels(b.x1, b.y1, frame, &p1) || !to_pixels(b.x2, b.y2, frame, &p2)) continue;
    cv::line(frame, p1, p2, pixel(layout, {0, 200, 255}), pen.thickness + 1, cv::LINE_AA);
  }
  for (const auto& b : records) {
    cv::Point p;
    if (!is_pose(b) || is_limb(b) || !to_pixels(b.x1, b.y1, frame, &p)) continue;
    // Negative ids share palette entry 0 instead of wrapping to a huge key.
    const size_t part = b.obj_id < 0 ? 0 : static_cast<size_t>(b.obj_id);
    cv::circle(frame, p, pen.thickness + 2, pixel(layout, colour_for(part)), cv::FILLED,
               cv::LINE_AA);
  }
}

// The class map as a colour mask scaled to the frame and blended in half and
// half. Class 0 is taken as background and left clear.
void draw_segments(cv::Mat& frame, PixelLayout layout, const kestrom::ai::Segments& images) {
  if (images.empty() || images[0].empty()) return;
  const auto& rows = images[0];
  size_t cols = 0;
  // The widest row sets the map's width; cells missing from shorter rows stay 0 in the mask and so
  // leave the frame clear.
  for (const auto& row : rows) cols = std::max(cols, row.size());
  if (cols == 0) return;
  const int channels = frame.channels();
  cv::Mat colours(static_cast<int>(rows.size()), static_cast<int>(cols), frame.type(),
                  cv::Scalar::all(0));
  cv::Mat classes(colours.size(), CV_8UC1, cv::Scalar(0));
  for (size_t y = 0; y < rows.size(); ++y) {
    uint8_t* colour_row = colours.ptr<uint8_t>(static_cast<int>(y));
    uint8_t* class_row = classes.ptr<uint8_t>(static_cast<int>(y));
    for (size_t x = 0; x < rows[y].size(); ++x) {
      const int32_t id = rows[y][x].class_id;
      if (id == 0) continue;
      const cv::Scalar c =
          pixel(layout, colour_for(static_cast<size_t>(static_cast<uint32_t>(id))));
      for (int ch = 0; ch < channels; ++ch) {
        colour_row[x * static_cast<size_t>(channels) + static_cast<size_t>(ch)] =
            static_cast<uint8_t>(c[ch]);
      }
      class_row[x] = 255;
    }
  }
  cv::Mat scaled_colours, mask, blended;
  // Nearest-neighbour scaling keeps the class colours and the 0/255 mask unmixed; interpolation
  // would invent colours along the borders.
  cv::resize(colours, scaled_colours, frame.size(), 0, 0, cv::INTER_NEAREST);
  cv::resize(classes, mask, frame.size(), 0, 0, cv::INTER_NEAREST);
  cv::addWeighted(frame, 0.5, scaled_colours, 0.5, 0.0, blended);
  // The blend covers the whole frame, but just the masked pixels are copied back, so the
  // background keeps its original values.
  blended.copyTo(frame, mask);
}

void draw_classifications(cv::Mat& frame, PixelLayout layout,
                          const kestrom::ai::Classifications& records, const Pen& pen) {
  if (records.empty()) return;
  const auto& c = records[0];
  label(frame, layout, score_text(c.label, c.prob), cv::Point(0, frame.rows), {20, 20, 20}, pen);
}

}  // namespace

void draw_result(cv::Mat& frame, PixelLayout layout, const kestrom::ai::Result& result,
                 unsigned what) {
  if (frame.empty()) return;
  const Pen pen = pen_for(frame);
  if (const auto* images = result.boxes()) {
    if (images->empty()) return;
    const auto& records = (*images)[0];
    // Pose records arrive among the boxes; they are left out here even when pose drawing is off,
    // so they do not turn into labelled boxes.
    if (what & kDrawBoxes) {
      for (const auto& b : records) {
        if (!is_pose(b)) draw_box(frame, layout, b, pen);
      }
    }
    if (what & kDrawPose) draw_pose(frame, layout, records, pen);
  } else if (const auto* segments = result.segments()) {
    if (what & kDrawSegments) draw_segments(frame, layout, *segments);
  } else if (const auto* classifications = result.classifications()) {
    if (what & kDrawClassifications) draw_classifications(frame, layout, *classifications, pen);
  }
}

}  // namespace ksplatform
