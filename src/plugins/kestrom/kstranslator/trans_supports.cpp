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

// Segment and SegmentFCN live in segment_decoders.cpp.

}  // namespace ai
}  // namespace kestrom
