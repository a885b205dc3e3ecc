// The suppression walk as the rule states it, the reference every faster
// walk must match: each alive box compares with every later box in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "yolo_box.h"

namespace kestrom {
namespace ai {
namespace yolo {

// Walks `boxes` (sorted): every alive box against every later box; a box
// taken loses its prob and, with `merge`, the current box grows to the
// union. Appends the kept boxes to `survivors`. The next alive box is not
// walked once the walks have made more than `work` comparisons: returns
// that box (the number of boxes when every box was walked).
size_t walk_pairwise(std::vector<Candidate>& boxes, double threshold, bool merge, uint64_t work,
                     std::vector<Survivor>& survivors);

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
