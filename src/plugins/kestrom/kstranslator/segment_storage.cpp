#include "segment_storage.h"

#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace kstrans {

namespace {

using kestrom::ai::Segments;

// Enough for a few elements of one pipeline (a 640 × 640 map is 409,600
// cells, 16 MB) without holding much more while idle.
constexpr size_t kKeptMaps = 4;
constexpr size_t kKeptCells = size_t{1} << 22;

struct Kept {
  Segments map;
  size_t cells = 0;
};

std::mutex kept_mutex;
std::vector<Kept> kept;  // guarded by kept_mutex
size_t kept_cells = 0;   // guarded by kept_mutex

// Cells of `map` when every image has the same rows of the same length,
// else 0.
size_t uniform_cells(const Segments& map, size_t* rows, size_t* columns) {
  *rows = map.empty() ? 0 : map.front().size();
  *columns = *rows == 0 ? 0 : map.front().front().size();
  for (const auto& image : map) {
    if (image.size() != *rows) return 0;
    for (const auto& row : image) {
      if (row.size() != *columns) return 0;
    }
  }
  return map.size() * *rows * *columns;
}

bool has_shape(const Segments& map, size_t images, size_t rows, size_t columns) {
  return map.size() == images && !map.empty() && map.front().size() == rows &&
         (rows == 0 || map.front().front().size() == columns);
}

}  // namespace

Segments take_map_storage(size_t images, size_t rows, size_t columns) {
  Segments map;
  {
    std::lock_guard<std::mutex> hold(kept_mutex);
    for (size_t i = 0; i < kept.size(); ++i) {
      if (has_shape(kept[i].map, images, rows, columns)) {
        map = std::move(kept[i].map);
        kept_cells -= kept[i].cells;
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
        return map;
      }
    }
  }
  map.resize(images);
  for (auto& image : map) {
    image.resize(rows);
    for (auto& row : image) row.resize(columns);
  }
  return map;
}

void keep_map_storage(kestrom::ai::Result& result) {
  Segments* map = result.segments();
  Kept entry;
  size_t rows = 0, columns = 0;
  if (map != nullptr) {
    entry.cells = uniform_cells(*map, &rows, &columns);
    if (entry.cells > 0) entry.map = std::move(*map);
  }
  result = kestrom::ai::Result();
  if (entry.cells == 0) return;
  {
    std::lock_guard<std::mutex> hold(kept_mutex);
    if (kept.size() < kKeptMaps && kept_cells + entry.cells <= kKeptCells) {
      try {
        kept.push_back(std::move(entry));
        kept_cells += kept.back().cells;
        return;
      } catch (const std::bad_alloc&) {
      }
    }
  }
  // Released outside the lock: destroying a map takes a while.
}

}  // namespace kstrans
