#include "yolo_overlap_grid.h"

#include <array>
#include <cstring>

#include "yolo_box_tables.h"

namespace kestrom {
namespace ai {
namespace yolo {

namespace {

GridShape shape_for(size_t sets, int split) {
  GridShape shape;
  shape.split = split >= 0      ? std::min(split, 3)
                : sets < 256    ? -2
                : sets < 2048   ? -1
                : sets < 16384  ? 0
                : sets < 131072 ? 1
                                : 2;
  if (split < 0 && sets < 2048) shape.classes = 4;
  for (int level = 0; level < shape.levels(); ++level) {
    shape.offsets[level + 1] = shape.offsets[level] + shape.side_x(level) * shape.side_y(level);
  }
  return shape;
}

int cell_coord(float v, int side) {
  return std::min(static_cast<int>(v * static_cast<float>(side)), side - 1);
}

}  // namespace

void build_index(const std::vector<Candidate>& boxes, int split, OverlapIndex& index) {
  const uint32_t n = static_cast<uint32_t>(boxes.size());
  index.area.resize(n);
  index.set_of.assign(n, -1);
  size_t with_extent = 0;
  // Unions of upright boxes (x1 <= x2, y1 <= y2) are upright: no negative area.
  bool upright = true;
  for (uint32_t j = 0; j < n; ++j) {
    const Box b = box_of(boxes[j]);
    const float area = area_of(b);
    index.area[j] = area;
    if (!(b.x1 <= b.x2 && b.y1 <= b.y2)) upright = false;
    if (std::isnan(area)) index.nan_area.push_back(j);
    if (has_extent(b)) ++with_extent;
  }
  for (uint32_t j = 0; j < n; ++j) {
    const float area = index.area[j];
    if (!std::isnan(area) && (!upright || area == 0)) index.by_area.emplace_back(area, j);
  }
  // Sets numbered in order of their first member; members ascending.
  TwinTable twins;
  std::vector<uint32_t> size;
  for (uint32_t j = 0; j < n; ++j) {
    const Box b = box_of(boxes[j]);
    if (!has_extent(b)) continue;
    const uint32_t s = twins.find_or_add(b, static_cast<uint32_t>(size.size()));
    if (s == size.size()) {
      size.push_back(0);
      index.sets.push_back({b, index.area[j], 0, s});
    }
    ++size[s];
    index.set_of[j] = static_cast<int32_t>(s);
  }
  const uint32_t sets = static_cast<uint32_t>(size.size());
  index.set_start.assign(sets + 1, 0);
  for (uint32_t s = 0; s < sets; ++s) index.set_start[s + 1] = index.set_start[s] + size[s];
  index.members.resize(with_extent);
  {
    std::vector<uint32_t> fill(index.set_start.begin(), index.set_start.end() - 1);
    for (uint32_t j = 0; j < n; ++j) {
      const int32_t s = index.set_of[j];
      if (s < 0) continue;
      index.members[fill[s]++] = j;
      index.sets[s].last = j;
    }
  }
  // The grid holds sets: its cells follow their number, not the boxes'.
  index.grid = shape_for(sets, split);
  const GridShape& grid = index.grid;
  const int cells = grid.cells();
  index.cell_start.assign(cells + 1, 0);
  index.cell_area.assign(cells, AreaRange());
  const float inf = std::numeric_limits<float>::infinity();
  index.cell_reach.assign(cells, Box{-inf, -inf, inf, inf});
  std::vector<int32_t> cell(sets, -1);
  for (uint32_t s = 0; s < sets; ++s) {
    const Box& b = index.sets[s].box;
    const int level = grid.level_of(b);
    const int side_x = grid.side_x(level);
    cell[s] = grid.offset(level) + cell_coord(b.y1, grid.side_y(level)) * side_x +
              cell_coord(b.x1, side_x);
    ++index.cell_start[cell[s] + 1];
    index.cell_area[cell[s]].add(index.sets[s].area);
    Box& r = index.cell_reach[cell[s]];
    r = {std::max(r.x1, b.x1), std::max(r.y1, b.y1), std::min(r.x2, b.x2), std::min(r.y2, b.y2)};
    index.level_area[level].add(index.sets[s].area);
    if (!(index.sets[s].area >= 1e-30f)) index.tiny_areas = true;
  }
  for (int c = 0; c < cells; ++c) index.cell_start[c + 1] += index.cell_start[c];
  index.entries.resize(index.cell_start[cells]);
  std::vector<uint32_t> fill(index.cell_start.begin(), index.cell_start.end() - 1);
  for (uint32_t s = 0; s < sets; ++s) index.entries[fill[cell[s]]++] = s;
  // Grid areas are finite: ordering by area then set is total.
  auto by_area = [&index](uint32_t a, uint32_t b) {
    const float area_a = index.sets[a].area, area_b = index.sets[b].area;
    return area_a < area_b || (area_a == area_b && a < b);
  };
  for (int c = 0; c < cells; ++c) {
    std::sort(index.entries.begin() + index.cell_start[c],
              index.entries.begin() + index.cell_start[c + 1], by_area);
  }
  for (int level = 0; level < grid.levels(); ++level) {
    if (index.cell_start[grid.offset(level)] < index.cell_start[grid.offset(level + 1)]) {
      index.used_levels.push_back(level);
    }
  }
  index.by_level = index.entries;
  for (int level : index.used_levels) {
    std::sort(index.by_level.begin() + index.cell_start[grid.offset(level)],
              index.by_level.begin() + index.cell_start[grid.offset(level + 1)], by_area);
  }
  index.cell_sets.reserve(sets);
  for (uint32_t s : index.entries) index.cell_sets.push_back(index.sets[s]);
  index.level_sets.reserve(sets);
  for (uint32_t s : index.by_level) index.level_sets.push_back(index.sets[s]);
  // -0 and +0 compare equal, so both are found for a zero area.
  std::sort(index.by_area.begin(), index.by_area.end());
  index.by_area_ids.reserve(index.by_area.size());
  for (const auto& e : index.by_area) index.by_area_ids.push_back(e.second);
  index.all.resize(n);
  for (uint32_t j = 0; j < n; ++j) index.all[j] = j;
  index.bounds_from.assign(n + 1, Box{inf, inf, -inf, -inf});
  for (uint32_t j = n; j-- > 0;) {
    index.bounds_from[j] = union_of(index.bounds_from[j + 1], box_of(boxes[j]));
  }
}

bool index_holds(const std::vector<Candidate>& boxes) {
  if (boxes.size() >= std::numeric_limits<uint32_t>::max()) return false;
  for (const Candidate& c : boxes) {
    Box b = box_of(c);
    if (has_extent(b) && !in_unit_square(b)) return false;
  }
  return true;
}

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
