#include "openvino_yolov3.h"

#include <cmath>

#include "suppression/yolo_nms.h"
#include "yolo_candidate.h"
#include "yolo_engine.h"

namespace kestrom {
namespace ai {

namespace {

using yolo::Candidate;

// Width and height in network input pixels; decode_block scales them by the exponential of the raw
// size and then divides by the input size.
const float kAnchors[9][2] = {{10, 13},  {16, 30},  {33, 23},   {30, 61},  {62, 45},
                              {59, 119}, {116, 90}, {156, 198}, {373, 326}};
// Anchor rows of outputs 0, 1 and 2.
const int kMasks[3][3] = {{3, 4, 5}, {0, 1, 2}, {6, 7, 8}};
constexpr double kNmsThreshold = 0.4;

// Raw outputs: a box for every class whose score passes. Comparisons are
// written so that NaN never passes.
void decode_block(const float* data, unsigned long iw, unsigned long ih, const int* dims4,
                  int output_index, double threshold, std::vector<Candidate>& out) {
  const int height = dims4[2];
  const int width = dims4[3];
  if (height != width) yolo::throw_not_square(height, width);
  // Keeps kMasks from being read out of range. The shape is checked first, so a block that is not
  // square throws even for such an index.
  if (output_index < 0 || output_index > 2) return;
  const size_t side = static_cast<size_t>(height);
  const size_t plane = side * side;
  // 255 channels give 85 entries per anchor and 80 classes. The subtraction below is unsigned, so
  // a block needs at least 15 channels.
  const size_t entries = static_cast<size_t>(dims4[1] / 3);
  const size_t classes = entries - 5;
  const float s = static_cast<float>(side);
  const float in_w = static_cast<float>(iw);
  const float in_h = static_cast<float>(ih);
  yolo::for_each_slot(data, side, side, 3, entries,
                      [&](size_t row, size_t col, size_t i, size_t n, const float* at) {
                        const float t_o = at[4 * plane];
                        if (!(t_o >= threshold)) return;
                        const float* anchor = kAnchors[kMasks[output_index][n]];
                        // Column 6 with offset 0.5 on a 13-wide grid and a 416-pixel input gives
                        // 6.5 / 13 * 416 = 208.
                        const float x = (static_cast<float>(col) + at[0]) / s * in_w;
                        const float y = (static_cast<float>(row) + at[plane]) / s * in_h;
                        const float w = std::exp(at[2 * plane]) * anchor[0];
                        const float h = std::exp(at[3 * plane]) * anchor[1];
                        Candidate c;
                        // Bounds become fractions of the input. fmax and fmin return the other
                        // argument for NaN, so a NaN bound turns into the image edge.
                        c.x1 = std::fmax(0.0f, (x - w / 2) / in_w);
                        c.y1 = std::fmax(0.0f, (y - h / 2) / in_h);
                        c.x2 = std::fmin(1.0f, (x + w / 2) / in_w);
                        c.y2 = std::fmin(1.0f, (y + h / 2) / in_h);
                        c.obj_id = yolo::objectness_offset(n, plane, entries, i);
                        // Candidates of one slot share box and obj_id and differ only in class and
                        // prob.
                        for (size_t k = 0; k < classes; ++k) {
                          const float prob = at[(5 + k) * plane] * t_o;
                          if (!(prob >= threshold)) continue;
                          c.prob = prob;
                          c.class_id = static_cast<int32_t>(k);
                          out.push_back(c);
                        }
                      });
}

}  // namespace

bool OpenVINO_Yolov3(const void* blob, const std::vector<int>& dims,
                     const std::vector<std::string>& labels, const TranslateInfo& info,
                     Result& result) {
  return yolo::translate_engine(blob, dims, labels, info, result, decode_block, kNmsThreshold);
}

void ParseYOLOV3Output(const float* data, unsigned long iw, unsigned long ih, std::vector<int> dims,
                       const int& output_index, const std::vector<std::string>& labels,
                       std::vector<DetectionBoxResult>& boxes, const double& threshold) {
  yolo::append_block(decode_block, data, iw, ih, dims, output_index, labels, boxes, threshold);
}

double IntersectionOverUnion(const DetectionBoxResult& a, const DetectionBoxResult& b) {
  return yolo::overlap_ratio(a, b);
}

}  // namespace ai
}  // namespace kestrom
