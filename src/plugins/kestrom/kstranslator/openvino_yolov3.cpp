#include "openvino_yolov3.h"

#include <cmath>

#include "yolo_nms.h"

namespace kestrom {
namespace ai {

namespace {

using yolo::Candidate;

const float kAnchors[9][2] = {{10, 13}, {16, 30},   {33, 23},   {30, 61},  {62, 45},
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
  if (output_index < 0 || output_index > 2) return;
  const size_t side = static_cast<size_t>(height);
  const size_t plane = side * side;
  const size_t entries = static_cast<size_t>(dims4[1] / 3);
  const size_t classes = entries - 5;
  const float s = static_cast<float>(side);
  const float in_w = static_cast<float>(iw);
  const float in_h = static_cast<float>(ih);
  const int64_t plane64 = static_cast<int64_t>(plane);
  for (size_t row = 0; row < side; ++row) {
    for (size_t col = 0; col < side; ++col) {
      const size_t i = row * side + col;
      for (size_t n = 0; n < 3; ++n) {
        const float* slot = data + n * plane * entries;
        const float t_o = slot[4 * plane + i];
        if (!(t_o >= threshold)) continue;
        const float* anchor = kAnchors[kMasks[output_index][n]];
        const float x = (static_cast<float>(col) + slot[i]) / s * in_w;
        const float y = (static_cast<float>(row) + slot[plane + i]) / s * in_h;
        const float w = std::exp(slot[2 * plane + i]) * anchor[0];
        const float h = std::exp(slot[3 * plane + i]) * anchor[1];
        Candidate c;
        c.x1 = std::fmax(0.0f, (x - w / 2) / in_w);
        c.y1 = std::fmax(0.0f, (y - h / 2) / in_h);
        c.x2 = std::fmin(1.0f, (x + w / 2) / in_w);
        c.y2 = std::fmin(1.0f, (y + h / 2) / in_h);
        c.obj_id = static_cast<int32_t>(static_cast<int64_t>(n) * plane64 *
                                            static_cast<int64_t>(entries) +
                                        4 * plane64 + static_cast<int64_t>(i));
        for (size_t k = 0; k < classes; ++k) {
          const float prob = slot[(5 + k) * plane + i] * t_o;
          if (!(prob >= threshold)) continue;
          c.prob = prob;
          c.class_id = static_cast<int32_t>(k);
          out.push_back(c);
        }
      }
    }
  }
}

}  // namespace

bool OpenVINO_Yolov3(const void* blob, const std::vector<int>& dims,
                     const std::vector<std::string>& labels, const TranslateInfo& info,
                     Result& result) {
  return yolo::translate_engine(blob, dims, labels, info, result, decode_block, kNmsThreshold);
}

void ParseYOLOV3Output(const float* data, unsigned long iw, unsigned long ih,
                       std::vector<int> dims, const int& output_index,
                       const std::vector<std::string>& labels,
                       std::vector<DetectionBoxResult>& boxes, const double& threshold) {
  yolo::append_block(decode_block, data, iw, ih, dims, output_index, labels, boxes, threshold);
}

double IntersectionOverUnion(const DetectionBoxResult& a, const DetectionBoxResult& b) {
  return yolo::overlap_ratio(a, b);
}

}  // namespace ai
}  // namespace kestrom
