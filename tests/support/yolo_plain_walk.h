// The YOLO suppressions as the rule states them, written out apart from the
// production walks so that a fault shared by all of those (their merge step,
// say) still shows: each box still alive compares with every later box,
// takes those whose ratio is not below the threshold (NaN included) and,
// merging, grows to their union.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "suppression/yolo_nms.h"

namespace kstest {

inline double plain_ratio(const kestrom::ai::yolo::Candidate& a,
                          const kestrom::ai::yolo::Candidate& b) {
  const float w = std::fmin(a.x2, b.x2) - std::fmax(a.x1, b.x1);
  const float h = std::fmin(a.y2, b.y2) - std::fmax(a.y1, b.y1);
  const double intersection = (w < 0 || h < 0) ? 0.0 : static_cast<double>(w) * h;
  const float area_a = (a.x2 - a.x1) * (a.y2 - a.y1);
  const float area_b = (b.x2 - b.x1) * (b.y2 - b.y1);
  return intersection / (static_cast<double>(area_a) + area_b - intersection);
}

// `boxes` in walk order; `counter` numbers the kept boxes of a merging walk.
inline std::vector<kestrom::ai::yolo::Candidate> plain_walk(
    std::vector<kestrom::ai::yolo::Candidate> boxes, double threshold, bool merge,
    int32_t& counter) {
  const auto smaller = [](float kept, float other) { return other < kept ? other : kept; };
  const auto larger = [](float kept, float other) { return other > kept ? other : kept; };
  std::vector<kestrom::ai::yolo::Candidate> kept;
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].prob == 0) continue;
    kestrom::ai::yolo::Candidate cur = boxes[i];
    bool took = false;
    for (size_t j = i + 1; j < boxes.size(); ++j) {
      if (plain_ratio(cur, boxes[j]) < threshold) continue;
      boxes[j].prob = 0;
      if (!merge) continue;
      took = true;
      cur.x1 = smaller(cur.x1, boxes[j].x1);
      cur.y1 = smaller(cur.y1, boxes[j].y1);
      cur.x2 = larger(cur.x2, boxes[j].x2);
      cur.y2 = larger(cur.y2, boxes[j].y2);
    }
    if (merge) {
      if (took) cur.obj_id = counter;
      ++counter;
    }
    kept.push_back(cur);
  }
  return kept;
}

}  // namespace kstest
