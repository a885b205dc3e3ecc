// Hand-built YOLOv3 output blocks for the decoder tests.
#pragma once

#include <cstring>
#include <vector>

namespace kstest {

// One NCHW block: `slots` anchor slots of `entries` values over a grid of
// `height` x `width` cells. Entry e of slot n at cell i sits at
// (n * entries + e) * cells + i.
struct YoloBlock {
  YoloBlock(int slots_, int entries_, int height_, int width_, float fill)
      : slots(slots_),
        entries(entries_),
        height(height_),
        width(width_),
        data(static_cast<size_t>(slots_ * entries_ * height_ * width_), fill) {}

  float& at(int slot, int entry, int cell) {
    return data[static_cast<size_t>((slot * entries + entry) * height * width + cell)];
  }

  // Sets x, y, w, h and the objectness of one slot.
  void set_box(int slot, int cell, float tx, float ty, float tw, float th, float objectness) {
    at(slot, 0, cell) = tx;
    at(slot, 1, cell) = ty;
    at(slot, 2, cell) = tw;
    at(slot, 3, cell) = th;
    at(slot, 4, cell) = objectness;
  }

  float& score(int slot, int cell, int class_id) { return at(slot, 5 + class_id, cell); }

  int slots, entries, height, width;
  std::vector<float> data;
};

// The blocks back to back, as one tensor.
inline std::vector<float> concat(const std::vector<const YoloBlock*>& blocks) {
  std::vector<float> all;
  for (const YoloBlock* b : blocks) all.insert(all.end(), b->data.begin(), b->data.end());
  return all;
}

}  // namespace kstest
