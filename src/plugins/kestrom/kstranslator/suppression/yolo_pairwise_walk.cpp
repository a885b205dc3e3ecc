#include "yolo_pairwise_walk.h"

namespace kestrom {
namespace ai {
namespace yolo {

size_t walk_pairwise(std::vector<Candidate>& boxes, double threshold, bool merge, uint64_t work,
                     std::vector<Survivor>& survivors) {
  const size_t n = boxes.size();
  uint64_t spent = 0;
  for (size_t i = 0; i < n; ++i) {
    if (boxes[i].prob == 0) continue;
    if (spent > work) return i;
    spent += n - 1 - i;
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
  return n;
}

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
