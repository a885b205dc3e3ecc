#include "trans_supports.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "class_label.h"
#include "tensor_extent.h"
#include "trans_map.h"

namespace kestrom {
namespace ai {

void init_supports() {
  registry_translator(ClassifierTopology, Topology::Classifier, Engine::Generic);
  registry_translator(SSDTopology, Topology::SSD, Engine::Generic);
  registry_translator(OpenVINO_Yolov3, Topology::Yolov3, Engine::OpenVINO);
  registry_translator(TensorRT_Yolov3, Topology::Yolov3, Engine::TensorRT);
  registry_translator(Segment, Topology::Segment, Engine::Generic);
  registry_translator(SegmentFCN, Topology::FCN, Engine::Generic);
}

// --- Classification and SSD detection ---------------------------------------

namespace {

// The decoders compare single-precision differences against this margin.
constexpr double kMargin = 1e-8;

// A float index truncated toward zero into an unsigned one. Casting NaN,
// negatives or values beyond the range is undefined in C++, so those map to
// 0 (NaN, negatives) and to the largest index (too large, +inf).
uint32_t to_index(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

// The classifier's comparison: the single-precision difference, taken to
// double precision, against the margin. NaN never beats anything.
bool beats(float score, float best) { return static_cast<double>(score - best) > kMargin; }

// Largest of the 16 scores from `scores`, NaN left out (-inf when all are).
float block_max(const float* scores) {
  // Four lanes keep the comparisons independent of each other.
  float lane[4] = {-INFINITY, -INFINITY, -INFINITY, -INFINITY};
  for (size_t i = 0; i < 16; i += 4) {
    for (size_t k = 0; k < 4; ++k) lane[k] = scores[i + k] > lane[k] ? scores[i + k] : lane[k];
  }
  float a = lane[1] > lane[0] ? lane[1] : lane[0];
  float b = lane[3] > lane[2] ? lane[3] : lane[2];
  return b > a ? b : a;
}

// Index of the class whose score wins for one image, starting from class 0
// with 0.0, and its score in `best`. Scanned in blocks of 16: a difference
// never shrinks as its left side grows, so a block whose largest score does
// not beat the best holds no class that does and is passed over whole.
size_t best_class(const float* scores, size_t count, float* best) {
  float best_score = 0.0f;
  size_t winner = 0;
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    if (!beats(block_max(scores + i), best_score)) continue;
    for (size_t j = i; j < i + 16; ++j) {
      if (beats(scores[j], best_score)) {
        best_score = scores[j];
        winner = j;
      }
    }
  }
  for (; i < count; ++i) {
    if (beats(scores[i], best_score)) {
      best_score = scores[i];
      winner = i;
    }
  }
  *best = best_score;
  return winner;
}

// Floats per SSD record, whatever "objSize" says.
constexpr size_t kSSDRecordFloats = 7;

// True when an SSD record becomes a box, with the image it names in `image`.
bool ssd_accepts(const float* record, float threshold, uint32_t images, uint32_t* image) {
  // Written so that a NaN confidence or threshold fails the test.
  float margin = record[2] - threshold;
  if (!(static_cast<double>(margin) >= kMargin)) return false;
  // Negative means no detection; NaN is no image either. -0.0 is image 0.
  if (!(record[0] >= 0.0f)) return false;
  *image = to_index(record[0]);
  return *image < images;
}

}  // namespace

namespace {

bool classify_images(const void* blob, const std::vector<int>& dims,
                     const std::vector<std::string>& labels, const TranslateInfo& info,
                     Result& result) {
  // Without an image count and a class count there is no shape to read.
  if (dims.empty() || (dims.size() < 2 && info.find("cls_num") == info.end())) return false;
  const int classes = info_int(info, "cls_num", dims.size() >= 2 ? dims[1] : 0);
  const int images = dims[0];
  if (blob == nullptr && images > 0 && classes > 0) return false;

  Classifications& out = result.make_classifications();
  if (images < 1) return true;
  out.reserve(static_cast<size_t>(images));

  const float* tensor = static_cast<const float*>(blob);
  const size_t class_count = classes > 0 ? static_cast<size_t>(classes) : 0;
  for (size_t n = 0; n < static_cast<size_t>(images); ++n) {
    float best = 0.0f;
    size_t winner = best_class(tensor + n * class_count, class_count, &best);
    ClassificationResult record;
    record.label = class_label(labels, winner);
    record.prob = best;
    out.push_back(std::move(record));
  }
  return true;
}

bool ssd_boxes(const void* blob, const std::vector<int>& dims,
               const std::vector<std::string>& labels, const TranslateInfo& info, Result& result) {
  if (dims.size() != 4) return false;
  const int max_count = info_int(info, "maxCount", dims[2]);
  const int obj_size = info_int(info, "objSize", dims[3]);
  const float threshold = info_float(info, "threshold", 0.5f);
  const int images = dims[0];
  // A negative image stride would read before the tensor.
  if (obj_size < 0) return false;
  if (blob == nullptr && images > 0 && max_count > 0) return false;

  DetectionBoxes& out = result.make_boxes();
  if (images < 1) return true;
  out.resize(static_cast<size_t>(images));
  if (max_count < 1) return true;

  const float* tensor = static_cast<const float*>(blob);
  const size_t records = static_cast<size_t>(max_count);
  const size_t image_stride = records * static_cast<size_t>(obj_size);
  const uint32_t image_count = static_cast<uint32_t>(images);
  // Counted first so that every list is allocated once.
  std::vector<size_t> boxes_of(image_count, 0);
  for (size_t n = 0; n < image_count; ++n) {
    const float* record = tensor + n * image_stride;
    for (size_t r = 0; r < records; ++r, record += kSSDRecordFloats) {
      uint32_t image;
      if (ssd_accepts(record, threshold, image_count, &image)) ++boxes_of[image];
    }
  }
  for (size_t n = 0; n < image_count; ++n) out[n].reserve(boxes_of[n]);

  for (size_t n = 0; n < image_count; ++n) {
    const float* record = tensor + n * image_stride;
    int32_t box_counter = 0;
    for (size_t r = 0; r < records; ++r, record += kSSDRecordFloats) {
      uint32_t image;
      if (!ssd_accepts(record, threshold, image_count, &image)) continue;
      out[image].emplace_back();
      DetectionBoxResult& box = out[image].back();
      box.obj_id = box_counter++;
      box.obj_label = class_label(labels, to_index(record[1]));
      box.x1 = record[3];
      box.y1 = record[4];
      box.x2 = record[5];
      box.y2 = record[6];
      box.prob = record[2];
    }
  }
  return true;
}

}  // namespace

// A count of images or records past what memory holds is no tensor either:
// the caller gets false, not an exception, and an empty list.
bool ClassifierTopology(const void* blob, const std::vector<int>& dims,
                        const std::vector<std::string>& labels, const TranslateInfo& info,
                        Result& result) {
  try {
    return classify_images(blob, dims, labels, info, result);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  result.make_classifications();
  return false;
}

bool SSDTopology(const void* blob, const std::vector<int>& dims,
                 const std::vector<std::string>& labels, const TranslateInfo& info,
                 Result& result) {
  try {
    return ssd_boxes(blob, dims, labels, info, result);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  result.make_boxes();
  return false;
}

// ---------------------------------------------------------------------------
// Segmentation decoders: Segment and SegmentFCN.
//
// Both write one cell per output pixel, so the cost per cell is what counts:
// score planes are read in memory order over chunks of cells whose running
// maxima stay in cache, and every cell is copied from one prepared per class.

namespace {

// Cells of one chunk: their maxima and classes take 64 KiB, which stays in
// the second-level cache, while each plane is read in 32 KiB runs that the
// prefetchers follow (measured: better than 8 KiB runs kept in L1).
constexpr size_t kChunkCells = 8192;

// Ready-made cells per class: class id and labels[class], or the class in
// decimal. Prepared as classes appear, so a cell is copied, never formatted;
// past kPreparedLimit (only reachable with absurd class values or label
// files) a cell is made per call instead of kept. A returned cell is valid until the next call.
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

using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = int32_t __attribute__((vector_size(16)));

// One plane's turn in a running maximum over `count` cells: a cell takes
// class `c` where the plane's score is strictly greater than its best so far
// (a NaN never is). Four cells a step, so the loop keeps up with memory.
void running_max(const float* plane, size_t count, float* best, int32_t* cls, int32_t c) {
  const Ints4 class4 = {c, c, c, c};
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    Floats4 v, b;
    Ints4 k;
    std::memcpy(&v, plane + i, sizeof v);
    std::memcpy(&b, best + i, sizeof b);
    std::memcpy(&k, cls + i, sizeof k);
    const Ints4 greater = v > b;
    b = greater ? v : b;
    k = greater ? class4 : k;
    std::memcpy(best + i, &b, sizeof b);
    std::memcpy(cls + i, &k, sizeof k);
  }
  for (; i < count; ++i) {
    if (plane[i] > best[i]) {
      best[i] = plane[i];
      cls[i] = c;
    }
  }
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

using Row = std::vector<SegmentResult>;

// Appends cells to the rows of one image in row-major order, reserving each
// row once.
class RowWriter {
 public:
  RowWriter(std::vector<Row>& rows, size_t width) : rows_(rows), width_(width) {}

  void put(const SegmentResult& cell) {
    if (x_ == width_ || row_ == nullptr) start_row();
    row_->push_back(cell);
    ++x_;
  }

 private:
  void start_row() {
    row_ = &rows_[y_++];
    row_->reserve(width_);
    x_ = 0;
  }

  std::vector<Row>& rows_;
  size_t width_;
  Row* row_ = nullptr;
  size_t y_ = 0;
  size_t x_ = 0;
};

bool segment_maps(const float* blob, int64_t n, int64_t c, int64_t h, int64_t w,
                  const std::vector<std::string>& labels, Segments& images) {
  n = std::max<int64_t>(n, 0);
  h = std::max<int64_t>(h, 0);
  w = std::max<int64_t>(w, 0);
  size_t cells = 0, image_floats = 0;
  if (!extent_product({h, w}, &cells) ||
      !blob_extents(n, std::max<int64_t>(c, 0), h, w, &image_floats)) {
    return false;
  }

  ClassCells class_cells(labels);
  std::vector<float> best;
  std::vector<int32_t> cls;
  if (c > 1) {
    best.resize(std::min(kChunkCells, cells));
    cls.resize(best.size());
  }
  images.resize(static_cast<size_t>(n));
  for (size_t image = 0; image < images.size(); ++image) {
    std::vector<Row>& rows = images[image];
    rows.resize(static_cast<size_t>(h));
    RowWriter writer(rows, static_cast<size_t>(w));
    const float* data = c >= 1 ? blob + image * image_floats : nullptr;
    for (size_t start = 0; start < cells; start += kChunkCells) {
      const size_t count = std::min(kChunkCells, cells - start);
      if (c > 1) {
        std::fill_n(best.data(), count, 0.0f);
        std::fill_n(cls.data(), count, 0);
        for (int64_t p = 0; p < c; ++p) {
          running_max(data + static_cast<size_t>(p) * cells + start, count, best.data(), cls.data(),
                      static_cast<int32_t>(p));
        }
        for (size_t j = 0; j < count; ++j) writer.put(class_cells[static_cast<uint32_t>(cls[j])]);
      } else if (c == 1) {
        for (size_t j = 0; j < count; ++j) writer.put(class_cells[class_of_value(data[start + j])]);
      } else {
        const SegmentResult& cell = class_cells[0];
        for (size_t j = 0; j < count; ++j) writer.put(cell);
      }
    }
  }
  return true;
}

bool fcn_maps(const float* blob, int64_t n, int64_t ih, int64_t iw, int64_t c, int64_t bh,
              int64_t bw, const std::vector<std::string>& labels, Segments& images) {
  if (n < 1) return true;
  ih = std::max<int64_t>(ih, 0);
  iw = std::max<int64_t>(iw, 0);
  images.resize(static_cast<size_t>(n));
  if (ih == 0 || iw == 0) {
    for (std::vector<Row>& rows : images) rows.resize(static_cast<size_t>(ih));
    return true;
  }
  // A non-empty map needs a grid to read from.
  if (bh < 1 || bw < 1) return false;
  // The map is sized by the input, not by the tensor: refuse what no frame
  // could carry instead of exhausting memory.
  size_t map_cells = 0;
  if (!extent_product({n, ih, iw}, &map_cells) || map_cells > kFcnMaxMapCells) return false;
  size_t grid_cells = 0, image_floats = 0;
  if (!extent_product({bh, bw}, &grid_cells) ||
      !blob_extents(n, std::max<int64_t>(c, 0), bh, bw, &image_floats)) {
    return false;
  }

  std::vector<int32_t> grid(grid_cells);
  std::vector<float> best(c >= 1 ? grid_cells : 0);
  const float sx = static_cast<float>(bw) / static_cast<float>(iw);
  const float sy = static_cast<float>(bh) / static_cast<float>(ih);
  // The grid column under each output column, the same for every row.
  std::vector<int32_t> grid_column(static_cast<size_t>(iw));
  for (int64_t x = 0; x < iw; ++x) {
    const auto q = static_cast<int64_t>(static_cast<float>(x) * sx);
    grid_column[static_cast<size_t>(x)] = static_cast<int32_t>(std::min(q, bw - 1));
  }
  ClassCells class_cells(labels);

  for (size_t image = 0; image < images.size(); ++image) {
    if (c < 1) {
      std::fill(grid.begin(), grid.end(), -1);
    } else {
      const float* data = blob + image * image_floats;
      std::copy_n(data, grid_cells, best.begin());
      std::fill(grid.begin(), grid.end(), 0);
      for (int64_t p = 1; p < c; ++p) {
        running_max(data + static_cast<size_t>(p) * grid_cells, grid_cells, best.data(),
                    grid.data(), static_cast<int32_t>(p));
      }
    }
    std::vector<Row>& rows = images[image];
    rows.resize(static_cast<size_t>(ih));
    int64_t previous_r = -1;
    for (int64_t y = 0; y < ih; ++y) {
      const int64_t r = std::min(static_cast<int64_t>(static_cast<float>(y) * sy), bh - 1);
      Row& row = rows[static_cast<size_t>(y)];
      if (r == previous_r) {
        row = rows[static_cast<size_t>(y - 1)];  // same grid row, same cells
        continue;
      }
      previous_r = r;
      const int32_t* grid_row = grid.data() + static_cast<size_t>(r) * static_cast<size_t>(bw);
      row.reserve(static_cast<size_t>(iw));
      for (int64_t x = 0; x < iw; ++x) {
        const uint8_t k = static_cast<uint8_t>(grid_row[grid_column[static_cast<size_t>(x)]]);
        row.push_back(class_cells[k]);
      }
    }
  }
  return true;
}

}  // namespace

bool Segment(const void* blob, const std::vector<int>& dims, const std::vector<std::string>& labels,
             const TranslateInfo& /*info*/, Result& result) {
  Segments& images = result.make_segments();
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
    if (segment_maps(static_cast<const float*>(blob), n, c, h, w, labels, images)) return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  result.make_segments();  // no half-filled map
  return false;
}

bool SegmentFCN(const void* blob, const std::vector<int>& dims,
                const std::vector<std::string>& labels, const TranslateInfo& /*info*/,
                Result& result) {
  Segments& images = result.make_segments();
  if (dims.size() < 7) return false;
  try {
    if (fcn_maps(static_cast<const float*>(blob), dims[0], dims[2], dims[3], dims[4], dims[5],
                 dims[6], labels, images)) {
      return true;
    }
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  result.make_segments();
  return false;
}

}  // namespace ai
}  // namespace kestrom
