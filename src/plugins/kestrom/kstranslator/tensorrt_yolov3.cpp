#include "tensorrt_yolov3.h"

#include <cmath>

#include "suppression/yolo_nms.h"
#include "yolo_candidate.h"
#include "yolo_engine.h"

namespace kestrom {
namespace ai {

namespace {

using yolo::Candidate;
using yolo::sigmoid;

// Width and height in input pixels: decode_block divides them by iw and ih.
const int kAnchors[9][2] = {{10, 13},  {16, 30},  {33, 23},   {30, 61},  {62, 45},
                            {59, 119}, {116, 90}, {156, 198}, {373, 326}};
// Anchor rows of outputs 0, 1 and 2.
const int kMasks[3][3] = {{6, 7, 8}, {3, 4, 5}, {0, 1, 2}};
constexpr double kNmsThreshold = 0.5;
constexpr double kMargin = 1e-5;
// Starting score of the class search; a class must exceed it by more than kMargin to be chosen at
// all.
constexpr float kFirstBest = 1e-5f;

// Sigmoid outputs: one box per slot, for the best class when it beats the
// threshold by more than the margin. Grids need not be square.
void decode_block(const float* data, unsigned long iw, unsigned long ih, const int* dims4,
                  int output_index, double threshold, std::vector<Candidate>& out) {
  if (output_index < 0 || output_index > 2) return;
  const size_t height = static_cast<size_t>(dims4[2]);
  const size_t width = static_cast<size_t>(dims4[3]);
  const size_t cells = height * width;
  // Three anchors share the channels: 255 channels give 85 entries per anchor, 4 box values, 1
  // objectness and 80 class scores.
  const size_t entries = static_cast<size_t>(dims4[1] / 3);
  const size_t classes = entries - 5;
  const int64_t h2 = static_cast<int64_t>(height) * static_cast<int64_t>(height);
  const float in_w = static_cast<float>(iw);
  const float in_h = static_cast<float>(ih);
  // Every class score is at most the objectness, so a slot whose objectness
  // cannot pass yields nothing, unless the first best alone would pass.
  const bool first_best_passes = static_cast<double>(kFirstBest) - threshold > kMargin;
  yolo::for_each_slot(
      data, height, width, 3, entries,
      [&](size_t row, size_t col, size_t c, size_t a, const float* at) {
        // Values of one slot lie a whole plane apart, hence the steps of `cells`.
        const float objectness = sigmoid(at[4 * cells]);
        // The negated test also drops a NaN objectness. Only a threshold below zero lets the
        // starting score pass, and then even a slot without a winning class yields a box of class
        // 0.
        if (!first_best_passes && !(static_cast<double>(objectness) - threshold > kMargin)) return;
        float best = kFirstBest;
        int32_t best_class = 0;
        for (size_t k = 0; k < classes; ++k) {
          const float score = sigmoid(at[(5 + k) * cells]) * objectness;
          // Near ties keep the earlier class: 0.600005 does not replace 0.6.
          if (score - best > kMargin) {
            best = score;
            best_class = static_cast<int32_t>(k);
          }
        }
        if (!(static_cast<double>(best) - threshold > kMargin)) return;
        // Output 0 with a = 1 selects anchor 7, 156 x 198.
        const int* anchor = kAnchors[kMasks[output_index][a]];
        // Column 6 of 13 with a raw value of 0 gives (6 + 0.5) / 13 = 0.5.
        const float x = (static_cast<float>(col) + sigmoid(at[0])) / static_cast<float>(width);
        const float y = (static_cast<float>(row) + sigmoid(at[cells])) / static_cast<float>(height);
        const float w = static_cast<float>(anchor[0]) * std::exp(at[2 * cells]) / in_w;
        const float h = static_cast<float>(anchor[1]) * std::exp(at[3 * cells]) / in_h;
        const float left = x - w / 2;
        const float top = y - h / 2;
        // Counted as if the grid were H x H, whatever its width.
        const int64_t m =
            3 * static_cast<int64_t>(c) + static_cast<int64_t>(a) * static_cast<int64_t>(cells);
        Candidate box;
        box.x1 = std::fmax(0.0f, left);
        box.y1 = std::fmax(0.0f, top);
        // Uses the unclipped left edge, so clipping x1 does not shift the right one.
        box.x2 = std::fmin(1.0f, left + w);
        box.y2 = std::fmin(1.0f, top + h);
        box.prob = best;
        // With a 13 x 13 grid, 85 entries, c = 0 and a = 1, m is 169 and the id is 169 * 85 + 4 *
        // 169 + 0 = 15041.
        box.obj_id =
            static_cast<int32_t>((m / h2) * h2 * static_cast<int64_t>(entries) + 4 * h2 + m % h2);
        box.class_id = best_class;
        out.push_back(box);
      });
}

}  // namespace

bool TensorRT_Yolov3(const void* blob, const std::vector<int>& dims,
                     const std::vector<std::string>& labels, const TranslateInfo& info,
                     Result& result) {
  return yolo::translate_engine(blob, dims, labels, info, result, decode_block, kNmsThreshold);
}

// Takes the score threshold from the caller and, unlike TensorRT_Yolov3, passes no overlap limit.
void RTParseYOLOV3Output(const float* data, unsigned long iw, unsigned long ih,
                         std::vector<int> dims, const int& output_index,
                         const std::vector<std::string>& labels,
                         std::vector<DetectionBoxResult>& boxes, const double& threshold) {
  yolo::append_block(decode_block, data, iw, ih, dims, output_index, labels, boxes, threshold);
}

double RTIntersectionOverUnion(const DetectionBoxResult& a, const DetectionBoxResult& b) {
  return yolo::overlap_ratio(a, b);
}

}  // namespace ai
}  // namespace kestrom
