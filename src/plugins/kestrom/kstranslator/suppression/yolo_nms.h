// The YOLOv3 decoders' suppressions: the orders they walk in, the element's
// merging walk and the engines' dropping walk, and how they find the boxes
// to compare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "yolo_box.h"

namespace kestrom {
namespace ai {
namespace yolo {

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
