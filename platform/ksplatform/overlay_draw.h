// Drawing of inference results onto a video frame, for ksoverlay.
#pragma once

#include <opencv2/core.hpp>

#include "inference_result.h"

namespace ksplatform {

// What ksoverlay draws; the values are those of its "draw" flags.
enum DrawWhat : unsigned {
  kDrawBoxes = 1 << 0,
  kDrawPose = 1 << 1,
  kDrawSegments = 1 << 2,
  kDrawClassifications = 1 << 3,
  kDrawAll = kDrawBoxes | kDrawPose | kDrawSegments | kDrawClassifications,
};

// Order of the colour channels in a frame's pixels.
enum class PixelLayout { RGB, BGR, RGBx, BGRx, xRGB, xBGR, Gray };

// Draws `result` onto `frame` (8-bit, 1, 3 or 4 channels as `layout` says).
// Result coordinates are fractions of the frame; only image 0 of a batch is
// the frame itself and gets drawn.
void draw_result(cv::Mat& frame, PixelLayout layout, const kestrom::ai::Result& result,
                 unsigned what);

}  // namespace ksplatform
