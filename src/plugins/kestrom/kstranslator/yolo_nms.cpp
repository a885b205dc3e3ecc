#include "yolo_nms.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "yolo_overlap_index.h"

namespace kestrom {
namespace ai {
namespace yolo {

namespace {

float order_key(float prob) {
  return std::isnan(prob) ? -std::numeric_limits<float>::infinity() : prob;
}

// The walk as written: every alive box against every later box.
void walk_pairwise(std::vector<Candidate>& boxes, double threshold, bool merge,
                   std::vector<Survivor>& survivors) {
  const size_t n = boxes.size();
  for (size_t i = 0; i < n; ++i) {
    if (boxes[i].prob == 0) continue;
    Box cur = box_of(boxes[i]);
    float cur_area = area_of(cur);
    bool took = false;
    for (size_t j = i + 1; j < n; ++j) {
      const Box other = box_of(boxes[j]);
      if (!ratio_not_below(cur, cur_area, other, area_of(other), threshold)) continue;
      boxes[j].prob = 0;
      if (merge) {
        took = true;
        cur = union_of(cur, other);
        cur_area = area_of(cur);
      }
    }
    survivors.push_back({static_cast<uint32_t>(i), cur, took});
  }
}

// Either walk, then the kept boxes as the suppression leaves them: merging
// gives them their grown corners and numbers them.
void walk(std::vector<Candidate>& boxes, double threshold, bool merge, int32_t* counter,
          std::vector<Candidate>& kept, Indexing indexing) {
  std::vector<Survivor> survivors;
  if (boxes.size() < indexing.indexed_from ||
      !walk_indexed(boxes, threshold, merge, indexing, survivors)) {
    walk_pairwise(boxes, threshold, merge, survivors);
  }
  kept.reserve(kept.size() + survivors.size());
  for (const Survivor& s : survivors) {
    Candidate out = boxes[s.index];
    if (merge) {
      out.x1 = s.grown.x1;
      out.y1 = s.grown.y1;
      out.x2 = s.grown.x2;
      out.y2 = s.grown.y2;
      if (s.took) out.obj_id = *counter;
      ++*counter;
    }
    kept.push_back(out);
  }
}

}  // namespace

void sort_highest_first(std::vector<Candidate>& boxes) {
  std::stable_sort(boxes.begin(), boxes.end(), [](const Candidate& a, const Candidate& b) {
    return order_key(a.prob) > order_key(b.prob);
  });
}

void sort_lowest_first(std::vector<Candidate>& boxes) {
  std::stable_sort(boxes.begin(), boxes.end(), [](const Candidate& a, const Candidate& b) {
    return order_key(a.prob) < order_key(b.prob);
  });
}

void suppress_merging(std::vector<Candidate>& boxes, double threshold, int32_t& counter,
                      std::vector<Candidate>& kept, Indexing indexing) {
  walk(boxes, threshold, true, &counter, kept, indexing);
}

void suppress_dropping(std::vector<Candidate>& boxes, double threshold,
                       std::vector<Candidate>& kept, Indexing indexing) {
  int32_t unused = 0;
  walk(boxes, threshold, false, &unused, kept, indexing);
}

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
