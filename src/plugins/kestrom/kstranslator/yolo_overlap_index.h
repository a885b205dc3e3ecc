// The exact overlap index behind the suppressions: it finds, for each box
// still alive, the later boxes it may take, so that a frame of many
// candidates is not compared pair by pair.
#pragma once

#include <cstdint>
#include <vector>

#include "yolo_candidate.h"
#include "yolo_nms.h"

namespace kestrom {
namespace ai {
namespace yolo {

// The walk over `boxes` (already sorted) that compares each alive box with
// every later box it may take, and gives exactly what comparing it with
// every later box gives: zeroes the probs of the boxes taken and appends the
// boxes kept, in walk order, to `survivors`. `merge` grows each kept box to
// the union of the boxes it takes; `indexing` sets the grid and from how many
// boxes the walks run on several threads. False, with nothing changed, when
// the index cannot hold the boxes (a box with extent outside the unit square,
// or more boxes than it can number).
bool walk_indexed(std::vector<Candidate>& boxes, double threshold, bool merge,
                  const Indexing& indexing, std::vector<Survivor>& survivors);

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
