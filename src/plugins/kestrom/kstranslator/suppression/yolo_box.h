// The records and the overlap ratio every suppression walk shares: the
// candidate as the decoders give it, its corners as the walks compare and
// grow them, the ratio and the take decision on them, and the box a walk
// keeps.
#pragma once

#include <cstdint>

#include "inference_result.h"

namespace kestrom {
namespace ai {
namespace yolo {

// One decoded box before suppression. Labels are looked up only for the
// boxes that survive, so a flood of candidates costs no strings.
struct Candidate {
  float x1, y1, x2, y2;
  float prob;
  int32_t obj_id;
  int32_t class_id;
};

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

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
