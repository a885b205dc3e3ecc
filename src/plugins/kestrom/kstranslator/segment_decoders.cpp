// Segment and SegmentFCN. Both write one cell per output pixel, so the cost
// per cell is what counts: a block of cells keeps its best scores and
// classes in registers across all planes, rows are split among the workers
// of a large map, every cell is assigned from one prepared per class, and
// the map's storage is the one kept from an earlier frame. For the elements
// the same pass also writes each cell's class id, which goes with the map so
// that nobody reads its records again to find them.
#include "segment_decoders.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "class_label.h"
#include "id_buffers.h"
#include "result_budget.h"
#include "segment_storage.h"
#include "short_text.h"
#include "tensor_extent.h"
#include "trans_supports.h"
#include "worker_pool.h"

namespace kestrom {
namespace ai {

namespace {

using Row = std::vector<SegmentResult>;

// Ready-made cells per class: class id and labels[class], or the class in
// decimal. Prepared as classes appear, so a cell is copied, never formatted;
// past kPreparedLimit (only reachable with absurd class values or label
// files) a cell is made per call instead of kept. A returned cell is valid
// until the next call.
class ClassCells {
 public:
  explicit ClassCells(const std::vector<std::string>& labels) : labels_(labels) {}

  const SegmentResult& operator[](uint32_t k) { return k < table_.size() ? table_[k] : extend(k); }

 private:
  static constexpr uint32_t kPreparedLimit = 1u << 16;

  const SegmentResult& extend(uint32_t k) {
    // Not even for a class that has a label: a long label file would
    // otherwise make one stray class value prepare millions of cells.
    if (k >= kPreparedLimit) {
      scratch_ = {static_cast<int32_t>(k), class_label(labels_, k)};
      return scratch_;
    }
    // Grow by capacity: classes first seen in rising order would otherwise
    // reallocate the whole table for every new one.
    if (size_t{k} >= table_.capacity()) {
      table_.reserve(std::max<size_t>(size_t{k} + 1, table_.capacity() * 2));
    }
    for (size_t j = table_.size(); j <= k; ++j) {
      table_.push_back({static_cast<int32_t>(j), class_label(labels_, static_cast<int64_t>(j))});
    }
    return table_[k];
  }

  const std::vector<std::string>& labels_;
  std::vector<SegmentResult> table_;
  SegmentResult scratch_;
};

// Copies the `n` (at most 16) bytes at `from` to `to` in at most two
// overlapping word copies.
inline void copy_short(char* to, const char* from, size_t n) {
  if (n >= 8) {
    const uint64_t a = load_word<uint64_t>(from), b = load_word<uint64_t>(from + n - 8);
    std::memcpy(to, &a, sizeof a);
    std::memcpy(to + n - 8, &b, sizeof b);
  } else if (n >= 4) {
    const uint32_t a = load_word<uint32_t>(from), b = load_word<uint32_t>(from + n - 4);
    std::memcpy(to, &a, sizeof a);
    std::memcpy(to + n - 4, &b, sizeof b);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// `to = from` for a short label that fits `to`'s storage, without the
// library calls of std::string's assignment (two per cell, most of a
// changing map's cost): the length is set with the inline members and the
// bytes copied in words.
inline void assign_label(std::string& to, const std::string& from) {
  const size_t n = from.size();
  if (n > 16 || n > to.capacity()) {
    to = from;
    return;
  }
  if (to.size() > n) {
    to.erase(n);
  } else {
    while (to.size() < n) to.push_back('\0');
  }
  if (n > 0) copy_short(&to[0], from.data(), n);
}

// Overwrites a kept cell, its string keeping its storage; a cell that
// already holds the value (most of them, from one frame to the next) is
// left alone. `Copy` sets the label.
template <void (*Copy)(std::string&, const std::string&)>
__attribute__((always_inline)) inline void set_cell_with(SegmentResult& cell,
                                                         const SegmentResult& value) {
  if (cell.class_id == value.class_id && same_text(cell.label, value.label)) return;
  cell.class_id = value.class_id;
  Copy(cell.label, value.label);
}

inline void plain_assign(std::string& to, const std::string& from) { to = from; }

// For cells of random classes (Segment): the library's assignment, whose
// branches do not depend on the label's length.
__attribute__((always_inline)) inline void set_cell(SegmentResult& cell,
                                                    const SegmentResult& value) {
  set_cell_with<plain_assign>(cell, value);
}

// For runs of cells of one value (SegmentFCN), where the branches of
// assign_label on the length are taken the same way along a run.
__attribute__((always_inline)) inline void set_run_cell(SegmentResult& cell,
                                                        const SegmentResult& value) {
  set_cell_with<assign_label>(cell, value);
}

using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = int32_t __attribute__((vector_size(16)));

// Cells per block: four vectors of best scores and four of classes, which
// stay in registers while every plane is read once.
constexpr size_t kBlock = 16;

// How far ahead of a block each plane is fetched: a block reads one line of
// each of 21 or so planes, more streams than the hardware's prefetcher
// keeps up with (a 320 × 320 map decodes about 1.2× faster with it).
constexpr size_t kPrefetchFloats = 4 * kBlock;

inline Floats4 load4(const float* p) {
  Floats4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One plane's turn: a cell takes class `c` where the plane's score is
// strictly greater than its best so far (a NaN never is).
inline void take_greater(const float* plane, Floats4& best, Ints4& cls, const Ints4& c) {
  const Floats4 v = load4(plane);
  const Ints4 greater = v > best;
  best = greater ? v : best;
  cls = greater ? c : cls;
}

// Classes of the kBlock cells at `at` (plane 0), planes `stride` floats
// apart. With `from_first`, plane 0 sets the running maximum; otherwise it
// starts at 0.0 with class 0 and every plane competes.
void block_classes(const float* at, size_t stride, int64_t planes, bool from_first, int32_t* out) {
  Floats4 b0 = {0, 0, 0, 0}, b1 = b0, b2 = b0, b3 = b0;
  Ints4 k0 = {0, 0, 0, 0}, k1 = k0, k2 = k0, k3 = k0;
  int64_t p = 0;
  if (from_first) {
    b0 = load4(at);
    b1 = load4(at + 4);
    b2 = load4(at + 8);
    b3 = load4(at + 12);
    p = 1;
  }
  for (; p < planes; ++p) {
    const float* plane = at + static_cast<size_t>(p) * stride;
    __builtin_prefetch(plane + kPrefetchFloats);
    const int32_t c = static_cast<int32_t>(p);
    const Ints4 class4 = {c, c, c, c};
    take_greater(plane, b0, k0, class4);
    take_greater(plane + 4, b1, k1, class4);
    take_greater(plane + 8, b2, k2, class4);
    take_greater(plane + 12, b3, k3, class4);
  }
  std::memcpy(out, &k0, sizeof k0);
  std::memcpy(out + 4, &k1, sizeof k1);
  std::memcpy(out + 8, &k2, sizeof k2);
  std::memcpy(out + 12, &k3, sizeof k3);
}

#if defined(__SSE2__)
// On SSE, MAXPS(v, best) is the rule itself: v where v > best, else best
// (NaN on either side included). The class rides along as a float: planes
// come in rising order, so the class of the latest greater plane is the
// largest seen, and the maximum of the class so far and (greater ? c : 0)
// is the class the rule gives, in two instructions instead of a blend's
// four. Exact while plane numbers are (below 2^24).
constexpr int64_t kFloatClassPlanes = int64_t{1} << 24;

inline void take_greater_sse(const float* plane, __m128& best, __m128& cls, __m128 c) {
  const __m128 v = _mm_loadu_ps(plane);
  const __m128 greater = _mm_cmpgt_ps(v, best);
  best = _mm_max_ps(v, best);
  cls = _mm_max_ps(cls, _mm_and_ps(greater, c));
}

void block_classes_sse(const float* at, size_t stride, int64_t planes, bool from_first,
                       int32_t* out) {
  __m128 b0 = _mm_setzero_ps(), b1 = b0, b2 = b0, b3 = b0;
  __m128 k0 = _mm_setzero_ps(), k1 = k0, k2 = k0, k3 = k0;
  int64_t p = 0;
  if (from_first) {
    b0 = _mm_loadu_ps(at);
    b1 = _mm_loadu_ps(at + 4);
    b2 = _mm_loadu_ps(at + 8);
    b3 = _mm_loadu_ps(at + 12);
    p = 1;
  }
  for (; p < planes; ++p) {
    const float* plane = at + static_cast<size_t>(p) * stride;
    __builtin_prefetch(plane + kPrefetchFloats);
    const __m128 c = _mm_set1_ps(static_cast<float>(p));
    take_greater_sse(plane, b0, k0, c);
    take_greater_sse(plane + 4, b1, k1, c);
    take_greater_sse(plane + 8, b2, k2, c);
    take_greater_sse(plane + 12, b3, k3, c);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_cvttps_epi32(k0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_cvttps_epi32(k1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_cvttps_epi32(k2));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm_cvttps_epi32(k3));
}
#endif

// The same rule for one cell.
int32_t cell_class(const float* at, size_t stride, int64_t planes, bool from_first) {
  float best = 0.0f;
  int32_t cls = 0;
  int64_t p = 0;
  if (from_first) {
    best = at[0];
    p = 1;
  }
  for (; p < planes; ++p) {
    const float v = at[static_cast<size_t>(p) * stride];
    if (v > best) {
      best = v;
      cls = static_cast<int32_t>(p);
    }
  }
  return cls;
}

// Classes of `count` cells from `at`, into `out`.
void row_classes(const float* at, size_t stride, int64_t planes, bool from_first, size_t count,
                 int32_t* out) {
  size_t x = 0;
#if defined(__SSE2__)
  if (planes < kFloatClassPlanes) {
    for (; x + kBlock <= count; x += kBlock) {
      block_classes_sse(at + x, stride, planes, from_first, out + x);
    }
  }
#endif
  for (; x + kBlock <= count; x += kBlock) {
    block_classes(at + x, stride, planes, from_first, out + x);
  }
  for (; x < count; ++x) out[x] = cell_class(at + x, stride, planes, from_first);
}

// A class index stored as a float, truncated to unsigned 32 bits: NaN and
// values below 1 give 0, values past the range the largest class.
uint32_t class_of_value(float v) {
  if (!(v >= 1.0f)) return 0;
  if (v >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

using kstrans::extent_product;

// Floats per image of an N × C × H × W blob; false when the whole blob
// could not be addressed, since no real blob is that large.
bool blob_extents(int64_t n, int64_t c, int64_t h, int64_t w, size_t* image_floats) {
  size_t all_floats = 0;
  return extent_product({c, h, w}, image_floats) && extent_product({n, c, h, w}, &all_floats);
}

// Classes below this are handed on as ids (the bound of the metadata
// library's compact maps); a map with others goes without.
constexpr uint32_t kIdClassLimit = 1u << 16;

// What the rows of one piece of a map found: the classes their cells took
// (met[k] != 0), and whether one was past kIdClassLimit.
struct PieceClasses {
  std::vector<uint8_t> met;
  bool past_limit = false;

  void note(uint32_t k) {
    if (k >= kIdClassLimit) {
      past_limit = true;
      return;
    }
    if (k >= met.size()) met.resize(size_t{k} + 1, 0);
    met[k] = 1;
  }
};

// Rows [y0, y1) of one Segment image whose planes start at `data`; with
// `ids`, each cell's class also goes to ids[y * w + x] and into `found`.
void segment_rows(const float* data, int64_t c, size_t w, size_t h, size_t y0, size_t y1,
                  const std::vector<std::string>& labels, std::vector<Row>& rows, int32_t* ids,
                  PieceClasses& found) {
  ClassCells class_cells(labels);
  const size_t plane = w * h;
  std::vector<int32_t> classes(c > 1 && ids == nullptr ? w : 0);
  if (ids != nullptr && c > 1) found.met.assign(static_cast<size_t>(c), 0);
  for (size_t y = y0; y < y1; ++y) {
    Row& row = rows[y];
    int32_t* out = ids != nullptr ? ids + y * w : classes.data();
    if (c > 1) {
      row_classes(data + y * w, plane, c, false, w, out);
      if (ids != nullptr) {
        // Classes of score planes are below c, which the table covers.
        uint8_t* met = found.met.data();
        for (size_t x = 0; x < w; ++x) {
          const auto k = static_cast<uint32_t>(out[x]);
          met[k] = 1;
          set_cell(row[x], class_cells[k]);
        }
      } else {
        for (size_t x = 0; x < w; ++x) {
          set_cell(row[x], class_cells[static_cast<uint32_t>(out[x])]);
        }
      }
    } else if (c == 1) {
      const float* values = data + y * w;
      for (size_t x = 0; x < w; ++x) {
        const uint32_t k = class_of_value(values[x]);
        set_cell(row[x], class_cells[k]);
        if (ids != nullptr) {
          out[x] = static_cast<int32_t>(k);
          found.note(k);
        }
      }
    } else {
      const SegmentResult& cell = class_cells[0];
      for (size_t x = 0; x < w; ++x) set_cell(row[x], cell);
      if (ids != nullptr) {
        std::fill(out, out + w, 0);
        found.note(0);
      }
    }
  }
}

// The classes of each image and their labels into `ids`, from what each
// image's pieces found (`met` by image); `ids` is left empty when a class
// was past kIdClassLimit.
void finish_ids(const std::vector<std::vector<uint8_t>>& met, bool past_limit,
                const std::vector<std::string>& labels, SegmentClassIds* ids) {
  if (past_limit) {
    *ids = SegmentClassIds();
    return;
  }
  // Each class's label depends on the class alone, so the order in which
  // pieces found their classes cannot change a label.
  size_t classes = 0;
  for (const auto& image : met) classes = std::max(classes, image.size());
  std::vector<uint8_t> any(classes, 0);
  for (size_t n = 0; n < met.size(); ++n) {
    std::vector<int32_t>& list = ids->images[n].classes;
    list.clear();
    for (size_t k = 0; k < met[n].size(); ++k) {
      if (met[n][k] == 0) continue;
      list.push_back(static_cast<int32_t>(k));
      any[k] = 1;
    }
  }
  while (!any.empty() && any.back() == 0) any.pop_back();
  ids->labels.assign(any.size(), std::string());
  for (size_t k = 0; k < any.size(); ++k) {
    if (any[k] != 0) ids->labels[k] = class_label(labels, static_cast<int64_t>(k));
  }
}

// Merges a piece's classes into its image's.
void merge_met(const std::vector<uint8_t>& piece, std::vector<uint8_t>& image) {
  if (piece.size() > image.size()) image.resize(piece.size(), 0);
  for (size_t k = 0; k < piece.size(); ++k) image[k] |= piece[k];
}

bool segment_maps(const float* blob, int64_t n, int64_t c, int64_t h, int64_t w,
                  const std::vector<std::string>& labels, Segments& images, SegmentClassIds* ids) {
  n = std::max<int64_t>(n, 0);
  h = std::max<int64_t>(h, 0);
  w = std::max<int64_t>(w, 0);
  size_t cells = 0, image_floats = 0;
  if (!extent_product({h, w}, &cells) ||
      !blob_extents(n, std::max<int64_t>(c, 0), h, w, &image_floats)) {
    return false;
  }
  const size_t height = static_cast<size_t>(h);
  const size_t width = static_cast<size_t>(w);
  images = kstrans::take_map_storage(static_cast<size_t>(n), height, width);
  // Ids for maps with cells only (an empty one costs nothing to read), and
  // only where every class can stay below the bound.
  if (ids != nullptr && (cells == 0 || images.empty() || c > int64_t{kIdClassLimit})) {
    ids = nullptr;
  }
  std::vector<std::vector<uint8_t>> met(ids != nullptr ? images.size() : 0);
  bool past_limit = false;
  if (ids != nullptr) ids->images.resize(images.size());
  for (size_t image = 0; image < images.size(); ++image) {
    const float* data = c >= 1 ? blob + image * image_floats : nullptr;
    std::vector<Row>& rows = images[image];
    std::shared_ptr<std::vector<int32_t>> image_ids;
    if (ids != nullptr) image_ids = kstrans::take_id_buffer(cells);
    int32_t* out = image_ids ? image_ids->data() : nullptr;
    std::mutex found_mutex;
    kstrans::parallel_rows(height, cells, [&](size_t y0, size_t y1) {
      PieceClasses found;
      segment_rows(data, c, width, height, y0, y1, labels, rows, out, found);
      if (out == nullptr) return;
      std::lock_guard<std::mutex> hold(found_mutex);
      merge_met(found.met, met[image]);
      past_limit = past_limit || found.past_limit;
    });
    if (ids != nullptr) ids->images[image].ids = std::move(image_ids);
  }
  if (ids != nullptr) finish_ids(met, past_limit, labels, ids);
  return true;
}

// Output columns [begin, end) that all read grid column `column`.
struct ColumnRun {
  size_t column;
  size_t begin;
  size_t end;
};

// The grid row under output row `y`.
inline size_t fcn_grid_row(size_t y, float sy, int64_t bh) {
  return static_cast<size_t>(std::min(static_cast<int64_t>(static_cast<float>(y) * sy), bh - 1));
}

// Rows [y0, y1) of one FCN map from its class grid: a run of columns takes
// one cell, looked up once per run. With `ids` (rows of `width`), each
// cell's class goes there too.
void fcn_rows(const int32_t* grid, size_t bw, int64_t bh, float sy,
              const std::vector<ColumnRun>& runs, const std::vector<SegmentResult>& cells,
              size_t y0, size_t y1, std::vector<Row>& rows, int32_t* ids, size_t width) {
  for (size_t y = y0; y < y1; ++y) {
    const int32_t* grid_row = grid + fcn_grid_row(y, sy, bh) * bw;
    SegmentResult* row = rows[y].data();
    int32_t* id_row = ids != nullptr ? ids + y * width : nullptr;
    for (const ColumnRun& run : runs) {
      const SegmentResult& value = cells[static_cast<uint8_t>(grid_row[run.column])];
      for (size_t x = run.begin; x < run.end; ++x) set_run_cell(row[x], value);
      if (id_row != nullptr) std::fill(id_row + run.begin, id_row + run.end, value.class_id);
    }
  }
}

bool fcn_maps(const float* blob, int64_t n, int64_t ih, int64_t iw, int64_t c, int64_t bh,
              int64_t bw, const std::vector<std::string>& labels, Segments& images,
              SegmentClassIds* ids) {
  if (n < 1) return true;
  ih = std::max<int64_t>(ih, 0);
  iw = std::max<int64_t>(iw, 0);
  if (ih == 0 || iw == 0) {
    images.resize(static_cast<size_t>(n));
    for (std::vector<Row>& rows : images) rows.resize(static_cast<size_t>(ih));
    return true;
  }
  // A non-empty map needs a grid to read from.
  if (bh < 1 || bw < 1) return false;
  // The map is sized by the input, not by the tensor: refuse what no frame
  // could carry instead of exhausting memory.
  size_t map_cells = 0;
  if (!extent_product({n, ih, iw}, &map_cells) ||
      !kstrans::segment_map_fits(map_cells, labels, fcn_map_classes(c))) {
    return false;
  }
  size_t grid_cells = 0, image_floats = 0;
  if (!extent_product({bh, bw}, &grid_cells) ||
      !blob_extents(n, std::max<int64_t>(c, 0), bh, bw, &image_floats)) {
    return false;
  }

  std::vector<int32_t> grid(grid_cells);
  const float sx = static_cast<float>(bw) / static_cast<float>(iw);
  const float sy = static_cast<float>(bh) / static_cast<float>(ih);
  // The grid column under each output column, the same for every row, as
  // runs of output columns over one grid column.
  std::vector<ColumnRun> runs;
  for (int64_t x = 0; x < iw; ++x) {
    const auto q =
        static_cast<size_t>(std::min(static_cast<int64_t>(static_cast<float>(x) * sx), bw - 1));
    const auto at = static_cast<size_t>(x);
    if (runs.empty() || runs.back().column != q) {
      runs.push_back({q, at, at + 1});
    } else {
      runs.back().end = at + 1;
    }
  }
  // Every identifier fits in 8 bits, so all 256 cells are prepared at once
  // and shared by the workers.
  std::vector<SegmentResult> cells(256);
  for (size_t k = 0; k < cells.size(); ++k) {
    cells[k] = {static_cast<int32_t>(k), class_label(labels, static_cast<int64_t>(k))};
  }

  const size_t height = static_cast<size_t>(ih);
  const size_t width = static_cast<size_t>(iw);
  images = kstrans::take_map_storage(static_cast<size_t>(n), height, width);
  // The classes an image takes are those of the grid cells read: the grid
  // rows under some output row, at the runs' columns.
  std::vector<uint8_t> rows_read;
  std::vector<std::vector<uint8_t>> met;
  if (ids != nullptr) {
    ids->images.resize(images.size());
    met.resize(images.size());
    rows_read.assign(static_cast<size_t>(bh), 0);
    for (size_t y = 0; y < height; ++y) rows_read[fcn_grid_row(y, sy, bh)] = 1;
  }
  for (size_t image = 0; image < images.size(); ++image) {
    if (c < 1) {
      std::fill(grid.begin(), grid.end(), -1);
    } else {
      row_classes(blob + image * image_floats, grid_cells, c, true, grid_cells, grid.data());
    }
    std::shared_ptr<std::vector<int32_t>> image_ids;
    if (ids != nullptr) {
      image_ids = kstrans::take_id_buffer(height * width);
      met[image].assign(cells.size(), 0);
      for (size_t r = 0; r < rows_read.size(); ++r) {
        if (rows_read[r] == 0) continue;
        for (const ColumnRun& run : runs) {
          met[image][static_cast<uint8_t>(grid[r * static_cast<size_t>(bw) + run.column])] = 1;
        }
      }
    }
    int32_t* out = image_ids ? image_ids->data() : nullptr;
    std::vector<Row>& rows = images[image];
    kstrans::parallel_rows(height, height * width, [&](size_t y0, size_t y1) {
      fcn_rows(grid.data(), static_cast<size_t>(bw), bh, sy, runs, cells, y0, y1, rows, out, width);
    });
    if (ids != nullptr) ids->images[image].ids = std::move(image_ids);
  }
  if (ids != nullptr) finish_ids(met, false, labels, ids);
  return true;
}

// The decoders' bodies; `ids`, when given, gets the map's class ids (left
// empty when the decoder makes none, or fails).
bool segment_into(const void* blob, const std::vector<int>& dims,
                  const std::vector<std::string>& labels, Result& result, SegmentClassIds* ids) {
  Segments& images = result.make_segments();
  if (ids != nullptr) *ids = SegmentClassIds();
  int64_t n, c, h, w;
  if (dims.size() == 3) {
    n = dims[0];
    c = 1;
    h = dims[1];
    w = dims[2];
  } else if (dims.size() == 4) {
    n = dims[0];
    c = dims[1];
    h = dims[2];
    w = dims[3];
  } else {
    return true;
  }
  try {
    if (segment_maps(static_cast<const float*>(blob), n, c, h, w, labels, images, ids)) {
      return true;
    }
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  result.make_segments();  // no half-filled map
  if (ids != nullptr) *ids = SegmentClassIds();
  return false;
}

bool fcn_into(const void* blob, const std::vector<int>& dims,
              const std::vector<std::string>& labels, Result& result, SegmentClassIds* ids) {
  Segments& images = result.make_segments();
  if (ids != nullptr) *ids = SegmentClassIds();
  if (dims.size() < 7) return false;
  try {
    if (fcn_maps(static_cast<const float*>(blob), dims[0], dims[2], dims[3], dims[4], dims[5],
                 dims[6], labels, images, ids)) {
      return true;
    }
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  result.make_segments();
  if (ids != nullptr) *ids = SegmentClassIds();
  return false;
}

using PlainDecoder = bool (*)(const void*, const std::vector<int>&, const std::vector<std::string>&,
                              const TranslateInfo&, Result&);

}  // namespace

bool Segment(const void* blob, const std::vector<int>& dims, const std::vector<std::string>& labels,
             const TranslateInfo& /*info*/, Result& result) {
  return segment_into(blob, dims, labels, result, nullptr);
}

bool SegmentFCN(const void* blob, const std::vector<int>& dims,
                const std::vector<std::string>& labels, const TranslateInfo& /*info*/,
                Result& result) {
  return fcn_into(blob, dims, labels, result, nullptr);
}

bool segment_with_ids(const void* blob, const std::vector<int>& dims,
                      const std::vector<std::string>& labels, const TranslateInfo& /*info*/,
                      Result& result, SegmentClassIds& ids) {
  return segment_into(blob, dims, labels, result, &ids);
}

bool fcn_with_ids(const void* blob, const std::vector<int>& dims,
                  const std::vector<std::string>& labels, const TranslateInfo& /*info*/,
                  Result& result, SegmentClassIds& ids) {
  return fcn_into(blob, dims, labels, result, &ids);
}

MapDecoder map_decoder_of(const Translator& translator) {
  const PlainDecoder* plain = translator.target<PlainDecoder>();
  if (plain == nullptr) return nullptr;
  if (*plain == &Segment) return segment_with_ids;
  if (*plain == &SegmentFCN) return fcn_with_ids;
  return nullptr;
}

}  // namespace ai
}  // namespace kestrom
