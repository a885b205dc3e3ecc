// The overlap index's records: the sets of twins (grid boxes of the same
// corners) laid out in cells by size class, as the walks read them, and
// their build from a sorted list.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "yolo_box.h"
#include "yolo_nms.h"

namespace kestrom {
namespace ai {
namespace yolo {

inline bool has_extent(const Box& b) { return b.x1 < b.x2 && b.y1 < b.y2; }

inline bool in_unit_square(const Box& b) {
  return 0 <= b.x1 && b.x2 <= 1 && 0 <= b.y1 && b.y2 <= 1;
}

// Grid levels, one per pair of size classes: level (X, Y) holds the boxes
// whose width is below 2^-X and height below 2^-Y (class 0 holds the rest,
// the last class all smaller ones; fewer classes for fewer sets),
// each box in the one cell of its (x1, y1) corner; its cells are
// 2^-(X + split) wide and 2^-(Y + split) high (at most the unit square),
// finer when there are many sets. A box overlapping a region then has its
// corner in the region widened by 2^-X to the left and 2^-Y below. Boxes of
// one level have like widths and heights, so like areas.
constexpr int kClasses = 7;
constexpr int kLevels = kClasses * kClasses;

struct GridShape {
  int split = 0;
  int classes = kClasses;
  int offsets[kLevels + 1] = {};
  int levels() const { return classes * classes; }
  int size_class(float extent) const {
    int c = 0;
    while (c + 1 < classes && extent < std::ldexp(1.0f, -(c + 1))) ++c;
    return c;
  }
  int level_of(const Box& b) const {
    return size_class(b.x2 - b.x1) * classes + size_class(b.y2 - b.y1);
  }
  static int side_of(int size_class, int split) { return 1 << std::max(0, size_class + split); }
  int side_x(int level) const { return side_of(level / classes, split); }
  int side_y(int level) const { return side_of(level % classes, split); }
  // 2^-X (or 2^-Y) in cells, at least one cell.
  int widen_x(int level) const { return std::max(1, side_x(level) >> (level / classes)); }
  int widen_y(int level) const { return std::max(1, side_y(level) >> (level % classes)); }
  int offset(int level) const { return offsets[level]; }
  int cells() const { return offsets[levels()]; }
};

struct AreaRange {
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
  void add(float area) {
    lo = std::min(lo, area);
    hi = std::max(hi, area);
  }
};

// A set of twins as the walks read it: copies sit side by side in grid
// order, so a walk reads a cell's sets in one sweep.
struct SetRec {
  Box box;
  float area;
  uint32_t last;  // its last member
  uint32_t id;
};

// The grid holds sets of twins: boxes with extent whose corners are the same
// bit for bit (one anchor slot's classes), which every comparison treats
// alike.
struct OverlapIndex {
  GridShape grid;
  std::vector<float> area;           // of each box
  std::vector<int32_t> set_of;       // each box's set, or -1 off the grid
  std::vector<SetRec> sets;          // by set
  std::vector<uint32_t> set_start;   // sets + 1, CSR over `members`
  std::vector<uint32_t> members;     // box indices of each set, ascending
  std::vector<uint32_t> cell_start;  // grid.cells() + 1, CSR over `entries`
  std::vector<uint32_t> entries;     // sets of each cell, by area
  std::vector<uint32_t> by_level;    // sets of each level, by area; ranges as in `entries`
  std::vector<SetRec> cell_sets;     // the sets of `entries`, in its order
  std::vector<SetRec> level_sets;    // the sets of `by_level`, in its order
  std::vector<AreaRange> cell_area;  // grid.cells()
  // Per cell, how far its sets reach at least: the largest x1 and y1, the
  // smallest x2 and y2.
  std::vector<Box> cell_reach;  // grid.cells()
  AreaRange level_area[kLevels];
  // Whether a grid box's single-precision area is below 1e-30 (0 when it
  // underflows): the area no longer bounds its ratios, and no walk prunes by
  // area.
  bool tiny_areas = false;
  std::vector<int> used_levels;  // the levels that hold sets, ascending
  // (area, index) for areas not NaN; when no box is inverted, only the zero
  // areas, as no current box then has a negative area to match.
  std::vector<std::pair<float, uint32_t>> by_area;
  std::vector<uint32_t> nan_area;     // ascending
  std::vector<uint32_t> by_area_ids;  // the indices of `by_area`, in its order
  std::vector<uint32_t> all;          // 0 .. n - 1
  // The bounds of boxes p .. n - 1 (a NaN corner bounds nothing): the union
  // with any of them leaves a box that holds these bounds unchanged.
  std::vector<Box> bounds_from;  // n + 1
};

// Builds the index of `boxes`, sorted in walk order; `split` refines the
// grid as Indexing::grid_split does.
void build_index(const std::vector<Candidate>& boxes, int split, OverlapIndex& index);

// The grid covers the unit square; the decoders clamp into it, but a box
// with extent outside it would escape the grid.
bool index_holds(const std::vector<Candidate>& boxes);

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
