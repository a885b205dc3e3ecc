// The YOLOv3 decoders' suppressions: the overlap ratio, the orders they walk
// in, the element's merging walk and the engines' dropping walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "inference_result.h"
#include "yolo_candidate.h"

namespace kestrom {
namespace ai {
namespace yolo {

// std::fmin and std::fmax, inline: a NaN operand is ignored.
inline float min_of(float a, float b) {
  float m = b < a ? b : a;
  return m != m ? b : m;
}
inline float max_of(float a, float b) {
  float m = b > a ? b : a;
  return m != m ? b : m;
}

// The overlap ratio of two boxes: bounds in single precision (a NaN operand
// of a bound is ignored), intersection and ratio in double. Two boxes
// without area have no defined ratio: NaN.
inline double overlap_ratio(float ax1, float ay1, float ax2, float ay2, float bx1, float by1,
                            float bx2, float by2) {
  float overlap_w = min_of(ax2, bx2) - max_of(ax1, bx1);
  float overlap_h = min_of(ay2, by2) - max_of(ay1, by1);
  double intersection =
      (overlap_w < 0 || overlap_h < 0) ? 0.0 : static_cast<double>(overlap_w) * overlap_h;
  float area_a = (ax2 - ax1) * (ay2 - ay1);
  float area_b = (bx2 - bx1) * (by2 - by1);
  return intersection / (static_cast<double>(area_a) + area_b - intersection);
}

// Exactly !(overlap_ratio(a, b) < threshold), given the two areas as the
// ratio computes them, without dividing when the boxes do not overlap:
// their ratio is then 0 / (area a + area b), NaN only when that sum is 0 or
// NaN.
inline bool suppresses(float ax1, float ay1, float ax2, float ay2, float area_a, float bx1,
                       float by1, float bx2, float by2, float area_b, double threshold) {
  float overlap_w = min_of(ax2, bx2) - max_of(ax1, bx1);
  float overlap_h = min_of(ay2, by2) - max_of(ay1, by1);
  if (overlap_w < 0 || overlap_h < 0) {
    double sum = static_cast<double>(area_a) + area_b;
    return sum != sum || sum == 0 || !(0.0 < threshold);
  }
  double intersection = static_cast<double>(overlap_w) * overlap_h;
  return !(intersection / (static_cast<double>(area_a) + area_b - intersection) < threshold);
}

// The corners of a box as the walks compare and grow them.
struct Box {
  float x1, y1, x2, y2;
};

inline Box box_of(const Candidate& c) { return {c.x1, c.y1, c.x2, c.y2}; }

inline float area_of(const Box& b) { return (b.x2 - b.x1) * (b.y2 - b.y1); }

// Whether the walk's current box `a` takes `b`.
inline bool ratio_not_below(const Box& a, float area_a, const Box& b, float area_b,
                            double threshold) {
  return suppresses(a.x1, a.y1, a.x2, a.y2, area_a, b.x1, b.y1, b.x2, b.y2, area_b, threshold);
}

// The merge step: x1 and y1 the smaller, x2 and y2 the larger of the two.
inline Box union_of(const Box& a, const Box& b) {
  return {b.x1 < a.x1 ? b.x1 : a.x1, b.y1 < a.y1 ? b.y1 : a.y1, b.x2 > a.x2 ? b.x2 : a.x2,
          b.y2 > a.y2 ? b.y2 : a.y2};
}

// A box kept by a walk: its place in the sorted list, its corners grown to
// the union of the boxes it took (merging only), and whether it took any.
struct Survivor {
  uint32_t index;
  Box grown;
  bool took;
};

inline double overlap_ratio(const DetectionBoxResult& a, const DetectionBoxResult& b) {
  return overlap_ratio(a.x1, a.y1, a.x2, a.y2, b.x1, b.y1, b.x2, b.y2);
}

// Orders candidates by prob, stable among equal probs; a NaN prob counts as
// the lowest, so the order is always a strict weak ordering.
void sort_highest_first(std::vector<Candidate>& boxes);
void sort_lowest_first(std::vector<Candidate>& boxes);

// The merging walk's work that fits in a frame, as the index counts it
// (IndexedWalk::spent; comparisons for the plain walk): about a second on
// boxes that defeat the cache (1e7 take 0.16 s in the flood, 0.6 s in a
// million nested boxes). The flood (about 289,000 candidates of uniform
// random scores) spends 1.0e7 and stays exact.
constexpr uint64_t kMergingWork = 20000000;

// How the suppressions find the boxes to compare; the result is the same
// either way. Below `indexed_from` candidates the plain pairwise walk is
// cheaper than building the index (on realistic frames the index gains from
// about 200 candidates on: yolo_decode_bench's real_frame_suppression);
// `grid_split` refines the index's grid (-1: chosen from the number of
// candidates); from `side_by_side_from` candidates on, the walks of the next
// alive boxes of an unbounded walk run side by side on the library's worker
// threads (when there are several).
//
// `work_within` bounds the merging walk's work: once the walks, one after
// another, have spent more, the next alive box is not walked and only the
// boxes before it are suppressed, exactly as the walk of those boxes alone
// gives (UINT64_MAX: unbounded, the only merging walk that runs side by
// side, as the work walks side by side spend depends on the threads).
struct Indexing {
  size_t indexed_from = 200;
  int grid_split = -1;
  size_t side_by_side_from = 20000;
  uint64_t work_within = kMergingWork;
};

// The element's suppression over a sorted list: each box still alive takes
// in every later box whose ratio with it is not below `threshold` (NaN
// included), grows to their union and, when it took any, gets `counter` as
// obj_id; every box kept advances `counter`. Appends the kept boxes to `kept`
// in walk order. `boxes` is clobbered. Returns how many of the sorted boxes
// were suppressed: all of them, or the highest-prob ones whose walks fit
// in `indexing.work_within`.
size_t suppress_merging(std::vector<Candidate>& boxes, double threshold, int32_t& counter,
                        std::vector<Candidate>& kept, Indexing indexing = Indexing());

// The engine translators' suppression: each box still alive zeroes the prob
// of every later box whose ratio with it is not below `threshold`; nothing
// is merged or renumbered.
void suppress_dropping(std::vector<Candidate>& boxes, double threshold,
                       std::vector<Candidate>& kept, Indexing indexing = Indexing());

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
