// Hand-built YOLOv3 output blocks for the decoder tests.
#pragma once

#include <cmath>
#include <cstring>
#include <random>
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

// Roughly concentric boxes, 3 slots of 9 classes over `side` x `side`
// cells: each slot centred near the middle by an offset scaling with its
// size sc ~ U(0.02, 1), width sc and height sc * U(0.7, 1.4) under anchors
// (1,1), (2,1), (1,2) and an input of 1, objectness 1 and class scores
// k / 997. At threshold 0 every slot and class is a candidate, and nearly
// every walk grows through most of the later boxes.
inline YoloBlock concentric_block(int side) {
  YoloBlock b(3, 14, side, side, 0.0f);
  std::mt19937 rng(30);
  std::uniform_real_distribution<float> size(0.02f, 1.0f);
  std::uniform_real_distribution<float> offset(-0.2f, 0.2f);
  std::uniform_real_distribution<float> aspect(0.7f, 1.4f);
  const float s = static_cast<float>(side);
  for (int n = 0; n < 3; ++n) {
    for (int row = 0; row < side; ++row) {
      for (int col = 0; col < side; ++col) {
        const int cell = row * side + col;
        const float sc = size(rng);
        b.at(n, 0, cell) = (0.5f + offset(rng) * sc) * s - static_cast<float>(col);
        b.at(n, 1, cell) = (0.5f + offset(rng) * sc) * s - static_cast<float>(row);
        b.at(n, 2, cell) = std::log(sc);
        b.at(n, 3, cell) = std::log(sc * aspect(rng));
        b.at(n, 4, cell) = 1.0f;
        for (int k = 0; k < 9; ++k) b.score(n, cell, k) = static_cast<float>(k) / 997.0f;
      }
    }
  }
  return b;
}

}  // namespace kstest
