// What the three YOLOv3 block decoders share: their walk over a block's
// anchor slots, and the full records made for the boxes that survive (the
// candidate record itself is the suppression's, suppression/yolo_box.h).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "inference_result.h"
#include "suppression/yolo_box.h"

namespace kestrom {
namespace ai {
namespace yolo {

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

// Full records for `candidates`, appended to `boxes`.
void append_results(const std::vector<Candidate>& candidates,
                    const std::vector<std::string>& labels, std::vector<DetectionBoxResult>& boxes);

// Keeps at most `bound` candidates of one frame, those of highest prob (a
// NaN prob lowest; among equal probs the earlier image, then the earlier
// candidate), each list keeping its order. True when any was dropped.
bool keep_highest(std::vector<std::vector<Candidate>>& per_image, size_t bound);

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
