// What the three YOLOv3 decoders share: the compact candidate record that
// block decoding produces, the overlap ratio, the two suppressions and the
// engine translators' common walk over their dims.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "inference_result.h"

namespace kestrom {
namespace ai {
namespace yolo {

// One decoded box before suppression. Labels are looked up only for the
// boxes that survive, so a flood of candidates costs no strings.
struct Candidate {
  float x1, y1, x2, y2;
  float prob;
  int32_t obj_id;
  int32_t class_id;
};

inline float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

// Visits every anchor slot of one NCHW block, cell by cell in row-major
// order and slot by slot within a cell: visit(row, col, cell, slot, values),
// where values[e * cells] is entry e of that slot at that cell.
template <typename Visit>
void for_each_slot(const float* block, size_t height, size_t width, size_t slots, size_t entries,
                   Visit&& visit) {
  const size_t cells = height * width;
  for (size_t row = 0; row < height; ++row) {
    for (size_t col = 0; col < width; ++col) {
      const size_t cell = row * width + col;
      for (size_t slot = 0; slot < slots; ++slot) {
        visit(row, col, cell, slot, block + slot * entries * cells + cell);
      }
    }
  }
}

// Where a slot's objectness sits in its block: the boxes' obj_id.
inline int32_t objectness_offset(size_t slot, size_t cells, size_t entries, size_t cell) {
  return static_cast<int32_t>(static_cast<int64_t>(slot) * static_cast<int64_t>(cells) *
                                  static_cast<int64_t>(entries) +
                              4 * static_cast<int64_t>(cells) + static_cast<int64_t>(cell));
}

// The decoders' refusal of a blob whose height differs from its width.
[[noreturn]] void throw_not_square(int height, int width);

// std::fmin and std::fmax, inline: a NaN operand is ignored.
inline float min_of(float a, float b) {
  float m = b < a ? b : a;
  return m != m ? b : m;
}
inline float max_of(float a, float b) {
  float m = b > a ? b : a;
  return m != m ? b : m;
}

// The overlap ratio of two boxes: bounds in single precision (a NaN operand
// of a bound is ignored), intersection and ratio in double. Two boxes
// without area have no defined ratio: NaN.
inline double overlap_ratio(float ax1, float ay1, float ax2, float ay2, float bx1, float by1,
                            float bx2, float by2) {
  float overlap_w = min_of(ax2, bx2) - max_of(ax1, bx1);
  float overlap_h = min_of(ay2, by2) - max_of(ay1, by1);
  double intersection =
      (overlap_w < 0 || overlap_h < 0) ? 0.0 : static_cast<double>(overlap_w) * overlap_h;
  float area_a = (ax2 - ax1) * (ay2 - ay1);
  float area_b = (bx2 - bx1) * (by2 - by1);
  return intersection / (static_cast<double>(area_a) + area_b - intersection);
}

// Exactly !(overlap_ratio(a, b) < threshold), given the two areas as the
// ratio computes them, without dividing when the boxes do not overlap:
// their ratio is then 0 / (area a + area b), NaN only when that sum is 0 or
// NaN.
inline bool suppresses(float ax1, float ay1, float ax2, float ay2, float area_a, float bx1,
                       float by1, float bx2, float by2, float area_b, double threshold) {
  float overlap_w = min_of(ax2, bx2) - max_of(ax1, bx1);
  float overlap_h = min_of(ay2, by2) - max_of(ay1, by1);
  if (overlap_w < 0 || overlap_h < 0) {
    double sum = static_cast<double>(area_a) + area_b;
    return sum != sum || sum == 0 || !(0.0 < threshold);
  }
  double intersection = static_cast<double>(overlap_w) * overlap_h;
  return !(intersection / (static_cast<double>(area_a) + area_b - intersection) < threshold);
}

inline double overlap_ratio(const DetectionBoxResult& a, const DetectionBoxResult& b) {
  return overlap_ratio(a.x1, a.y1, a.x2, a.y2, b.x1, b.y1, b.x2, b.y2);
}

// Orders candidates by prob, stable among equal probs; a NaN prob counts as
// the lowest, so the order is always a strict weak ordering.
void sort_highest_first(std::vector<Candidate>& boxes);
void sort_lowest_first(std::vector<Candidate>& boxes);

// How the suppressions find the boxes to compare; the result is the same
// either way. Below `indexed_from` candidates the plain pairwise walk is
// cheaper than building the index; `grid_split` refines the index's grid
// (-1: chosen from the number of candidates).
struct Indexing {
  size_t indexed_from = 48;
  int grid_split = -1;
};

// The element's suppression over a sorted list: each box still alive takes
// in every later box whose ratio with it is not below `threshold` (NaN
// included), grows to their union and, when it took any, gets `counter` as
// obj_id; every box kept advances `counter`. Appends the kept boxes to `kept`
// in walk order. `boxes` is clobbered.
void suppress_merging(std::vector<Candidate>& boxes, double threshold, int32_t& counter,
                      std::vector<Candidate>& kept, Indexing indexing = Indexing());

// The engine translators' suppression: each box still alive zeroes the prob
// of every later box whose ratio with it is not below `threshold`; nothing
// is merged or renumbered.
void suppress_dropping(std::vector<Candidate>& boxes, double threshold,
                       std::vector<Candidate>& kept, Indexing indexing = Indexing());

// Full records for `candidates`, appended to `boxes`.
void append_results(const std::vector<Candidate>& candidates,
                    const std::vector<std::string>& labels, std::vector<DetectionBoxResult>& boxes);

// One engine's block decoder: decodes the block of output `output_index`
// (dims4 = its N, C, H, W, already checked) into `out`.
using EngineBlockDecoder = void (*)(const float* data, unsigned long iw, unsigned long ih,
                                    const int* dims4, int output_index, double threshold,
                                    std::vector<Candidate>& out);

// An engine's exported block decoder: decodes one block into full records
// when `dims` holds four usable values, else appends nothing.
void append_block(EngineBlockDecoder decode, const float* data, unsigned long iw, unsigned long ih,
                  const std::vector<int>& dims, int output_index,
                  const std::vector<std::string>& labels, std::vector<DetectionBoxResult>& boxes,
                  double threshold);

// True when `dims` holds four usable values: C/3 of at least 5 entries per
// slot, and no negative extent.
bool engine_dims_usable(const int* dims4);

// The walk both engine translators share: checks the input size and dims,
// decodes every block, sorts each image's list lowest prob first and drops
// the overlaps at `nms_threshold`.
bool translate_engine(const void* blob, const std::vector<int>& dims,
                      const std::vector<std::string>& labels, const TranslateInfo& info,
                      Result& result, EngineBlockDecoder decode, double nms_threshold);

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
