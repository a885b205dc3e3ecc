#include "yolo_trans_impl.h"

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#include "suppression/yolo_nms.h"
#include "tensor_extent.h"
#include "yolo_candidate.h"

namespace kstrans {

namespace {

using kestrom::ai::yolo::Candidate;

const std::vector<std::string> no_labels;

constexpr double kMergeThreshold = 0.45;

// The element's category: the decoder may run before the element has made it.
GstDebugCategory* yolo_category() {
  // Initialised on the first call; the language makes concurrent first calls wait for that one
  // initialisation.
  static GstDebugCategory* const category = [] {
    GstDebugCategory* made = nullptr;
    GST_DEBUG_CATEGORY_INIT(made, "kstrans_yolo", 0,
                            "debug category for kestrom inference's yolo translator");
    return made;
  }();
  return category;
}

// While decoding, a list that reaches twice the bound keeps its highest:
// the frame's highest are among them, and memory stays bounded too.
struct DecodeBound {
  // Candidates trimmed so far, summed over every blob and image of the frame.
  size_t dropped = 0;
};

// keep_highest works on a list per image, so the list is swapped into a list of one and back,
// without copying its candidates.
void keep_highest_of(std::vector<Candidate>& list, DecodeBound& bound) {
  std::vector<std::vector<Candidate>> one(1);
  one[0].swap(list);
  const size_t before = one[0].size();
  kestrom::ai::yolo::keep_highest(one, kMaxFrameCandidates);
  bound.dropped += before - one[0].size();
  list.swap(one[0]);
}

// Trims a frame of too many candidates, logging it once per process: a
// threshold this far below the scores stays so from frame to frame.
// Returns the frame's candidates when it had more than the bound, else 0.
size_t bound_candidates(std::vector<std::vector<Candidate>>& per_image, const DecodeBound& bound) {
  // Summed before keep_highest shortens the lists. With 1000000 dropped while decoding and 1200000
  // still listed, the total is 2200000.
  size_t total = bound.dropped;
  for (const auto& list : per_image) total += list.size();
  // An earlier drop counts as a flood even if the lists now fit the bound, so both conditions must
  // hold to report 0.
  if (!kestrom::ai::yolo::keep_highest(per_image, kMaxFrameCandidates) && bound.dropped == 0) {
    return 0;
  }
  static std::atomic<bool> logged{false};
  // The atomic exchange lets exactly one caller see false, even when several threads decode at
  // once.
  if (!logged.exchange(true)) {
    GST_CAT_ERROR(yolo_category(),
                  "%zu candidates in one frame: only the %zu of highest prob are suppressed; "
                  "the threshold lies far below the network's scores",
                  total, kMaxFrameCandidates);
  }
  return total;
}

// An image whose suppression was cut to its `kept` highest of `candidates`,
// logged once per process like the candidate bound.
void note_over_work(size_t kept, size_t candidates, size_t* over_work, size_t* over_work_of) {
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) {
    GST_CAT_ERROR(yolo_category(),
                  "%zu candidates in one frame overlap too much to suppress them all: only the "
                  "%zu of highest prob are suppressed",
                  candidates, kept);
  }
  if (over_work != nullptr && (*over_work == 0 || kept < *over_work)) {
    *over_work = kept;
    if (over_work_of != nullptr) *over_work_of = candidates;
  }
}

// Turns centre and size into corners. Left and top are clamped only at 0, right and bottom only at
// 1, so a box with extent lies in the unit square, while a centre outside it can give x1 > x2: x =
// 1.2 with w = 0.2 gives 1.1 and 1. fmax and fmin drop a NaN operand, so a NaN centre or size
// spans 0 to 1 on its axis.
void emit(std::vector<Candidate>& out, float x, float y, float w, float h, float prob,
          int32_t obj_id, int32_t class_id) {
  const double half_w = static_cast<double>(w) / 2;
  const double half_h = static_cast<double>(h) / 2;
  Candidate c;
  c.x1 = static_cast<float>(std::fmax(0.0, x - half_w));
  c.y1 = static_cast<float>(std::fmax(0.0, y - half_h));
  c.x2 = static_cast<float>(std::fmin(1.0, x + half_w));
  c.y2 = static_cast<float>(std::fmin(1.0, y + half_h));
  c.prob = prob;
  c.obj_id = obj_id;
  c.class_id = class_id;
  out.push_back(c);
}

// One block: NCHW, value of slot n, entry e, cell i at n*S*S*E + e*S*S + i.
// Comparisons with the threshold are written so that NaN never passes.
void decode_block(const float* data, unsigned long input_width, unsigned long input_height,
                  const std::vector<int>& dims, int blob_index, int slots, const Masks& masks,
                  const Anchors& anchors, double threshold, bool use_sigmoid,
                  std::vector<Candidate>& out, DecodeBound* bound) {
  const int height = dims.at(2);
  const int width = dims.at(3);
  if (height != width) kestrom::ai::yolo::throw_not_square(height, width);
  // Each slot needs four box values and an objectness before its classes: 255 channels over 3
  // slots give 85 entries, hence 80 classes. Returning here also keeps `entries - 5` from wrapping
  // below zero.
  if (slots <= 0 || height <= 0 || dims[1] / slots < 5) return;
  const size_t side = static_cast<size_t>(height);
  const size_t plane = side * side;
  const size_t entries = static_cast<size_t>(dims[1] / slots);
  const size_t classes = entries - 5;
  const std::vector<int32_t>& mask = masks.at(static_cast<size_t>(blob_index));
  // A longer mask than the first would read past the block's channels.
  const size_t slot_count = std::min(mask.size(), static_cast<size_t>(slots));
  Anchors blob_anchors;
  // Looked up once per block; at() throws for a mask index outside `anchors`, negative ones
  // included, before any cell is decoded.
  for (size_t n = 0; n < slot_count; ++n) blob_anchors.push_back(anchors.at(mask[n]));

  const float s = static_cast<float>(side);
  const float in_w = static_cast<float>(input_width);
  const float in_h = static_cast<float>(input_height);
  using kestrom::ai::yolo::sigmoid;
  kestrom::ai::yolo::for_each_slot(
      data, side, side, slot_count, entries,
      [&](size_t row, size_t col, size_t i, size_t n, const float* at) {
        const float t_o = at[4 * plane];
        const float objectness = use_sigmoid ? sigmoid(t_o) : t_o;
        // Rejects the slot before its exponentials and class scores are computed.
        if (!(objectness >= threshold)) return;
        const float fcol = static_cast<float>(col);
        const float frow = static_cast<float>(row);
        // The offset within the cell plus the column, over the side: a raw 0 under sigmoid in
        // column 6 of 13 gives 6.5 / 13 = 0.5.
        const float x = use_sigmoid ? (sigmoid(at[0]) + fcol) / s : (fcol + at[0]) / s;
        const float y = use_sigmoid ? (sigmoid(at[plane]) + frow) / s : (frow + at[plane]) / s;
        // A raw 0 keeps the anchor's own size: width 116 on an input of 416 gives about 0.279.
        const float w = std::exp(at[2 * plane]) * blob_anchors[n].first / in_w;
        const float h = std::exp(at[3 * plane]) * blob_anchors[n].second / in_h;
        const int32_t obj_id = kestrom::ai::yolo::objectness_offset(n, plane, entries, i);
        const float* scores = at + 5 * plane;
        // Without sigmoid one slot may emit several candidates, one for each class whose product
        // with the objectness reaches the threshold.
        if (!use_sigmoid) {
          for (size_t c = 0; c < classes; ++c) {
            const float prob = scores[c * plane] * objectness;
            if (prob >= threshold) emit(out, x, y, w, h, prob, obj_id, static_cast<int32_t>(c));
          }
          // Checked after a slot's classes are done, so the list may pass twice the bound by less
          // than one slot's classes. A null bound means the caller wants every candidate.
          if (bound != nullptr && out.size() >= 2 * kMaxFrameCandidates) {
            keep_highest_of(out, *bound);
          }
          return;
        }
        // With sigmoid a slot emits at most its best class, the lowest index winning a tie. Only
        // the objectness was held against the threshold: 0.9 with a class score of 0.5 is emitted
        // as 0.45 even at 0.8.
        float best = -INFINITY;
        int32_t best_class = -1;  // stays -1 only when every score is NaN
        for (size_t c = 0; c < classes; ++c) {
          const float score = sigmoid(scores[c * plane]) * objectness;
          if (score > best) {
            best = score;
            best_class = static_cast<int32_t>(c);
          }
        }
        if (best_class >= 0) emit(out, x, y, w, h, best, obj_id, best_class);
      });
}

}  // namespace

// For 80 classes, 3 anchors in the first mask and blobs of 13, 26 and 52 squared, one image needs
// 255 x (169 + 676 + 2704) = 904995 floats. Without blobs, masks or images the answer is 0.
uint64_t yolo_tensor_floats(const YoloConfig& config) {
  if (config.blob_sizes.empty() || config.masks.empty() || config.batch_num <= 0) return 0;
  const int64_t channels = std::max<int64_t>(0, int64_t{config.class_num} + 5) *
                           static_cast<int64_t>(config.masks.front().size());
  uint64_t total = 0;
  for (const auto& size : config.blob_sizes) {
    uint64_t blob = 0;
    if (!extent_product({channels, std::max(0, size.first), std::max(0, size.second)}, &blob) ||
        !checked_add(total, blob, &total)) {
      return UINT64_MAX;
    }
  }
  return checked_mul(total, static_cast<uint64_t>(config.batch_num), &total) ? total : UINT64_MAX;
}

bool yolo_translate_imeplement(const void* data, const YoloConfig& config,
                               kestrom::ai::Result& result, const bool& use_sigmoid,
                               size_t* over_bound, size_t* over_work, size_t* over_work_of) {
  if (over_bound != nullptr) *over_bound = 0;
  if (over_work != nullptr) *over_work = 0;
  if (over_work_of != nullptr) *over_work_of = 0;
  kestrom::ai::DetectionBoxes& lists = result.make_boxes();
  if (config.input_width <= 0 || config.input_height <= 0) return false;
  const size_t images = static_cast<size_t>(std::max(0, config.batch_num));
  const std::vector<std::string>& labels = config.labels ? *config.labels : no_labels;

  std::vector<std::vector<Candidate>> per_image(images);
  DecodeBound bound;
  if (!config.blob_sizes.empty() && !config.masks.empty()) {
    const int slots = static_cast<int>(std::min<size_t>(config.masks.front().size(), INT_MAX));
    const int64_t channels = (int64_t{config.class_num} + 5) * slots;
    if (channels > INT_MAX) return false;
    const float* read = static_cast<const float*>(data);
    for (size_t j = 0; j < config.blob_sizes.size(); ++j) {
      const int width = config.blob_sizes[j].first;
      const int height = config.blob_sizes[j].second;
      const std::vector<int> dims = {config.batch_num, static_cast<int>(channels), height, width};
      const size_t block =
          static_cast<size_t>(channels) * static_cast<size_t>(height) * static_cast<size_t>(width);
      for (size_t b = 0; b < images; ++b) {
        decode_block(read, static_cast<unsigned long>(config.input_width),
                     static_cast<unsigned long>(config.input_height), dims, static_cast<int>(j),
                     slots, config.masks, config.anchors, config.threshold, use_sigmoid,
                     per_image[b], &bound);
        read += block;
      }
    }
  }

  const size_t flood = bound_candidates(per_image, bound);
  if (over_bound != nullptr) *over_bound = flood;

  // The counter numbers merged boxes across the whole batch.
  int32_t counter = 0;
  std::vector<Candidate> kept;
  lists.resize(images);
  for (size_t b = 0; b < images; ++b) {
    kestrom::ai::yolo::sort_highest_first(per_image[b]);
    kept.clear();
    const size_t candidates = per_image[b].size();
    const size_t suppressed =
        kestrom::ai::yolo::suppress_merging(per_image[b], kMergeThreshold, counter, kept);
    if (suppressed < candidates) note_over_work(suppressed, candidates, over_work, over_work_of);
    kestrom::ai::yolo::append_results(kept, labels, lists[b]);
  }
  return true;
}

void ParseYOLOV3Output(const float* data, unsigned long input_width, unsigned long input_height,
                       const std::vector<int>& dims, const int& blob_index, const int& slots,
                       const Masks& masks, const Anchors& anchors,
                       const std::vector<std::string>& labels,
                       std::vector<kestrom::ai::DetectionBoxResult>& boxes, const double& threshold,
                       const bool& use_sigmoid) {
  std::vector<Candidate> decoded;
  // The null bound leaves the list untrimmed, and the results keep decoding order.
  decode_block(data, input_width, input_height, dims, blob_index, slots, masks, anchors, threshold,
               use_sigmoid, decoded, nullptr);
  kestrom::ai::yolo::append_results(decoded, labels, boxes);
}

double IntersectionOverUnion(const kestrom::ai::DetectionBoxResult& a,
                             const kestrom::ai::DetectionBoxResult& b) {
  return kestrom::ai::yolo::overlap_ratio(a, b);
}

}  // namespace kstrans
