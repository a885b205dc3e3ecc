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
//
// With `work_within` not UINT64_MAX, the walks run one after another and
// the next alive box is not walked once they have spent more than that
// (IndexedWalk::spent): `stopped_at` receives that box (the number of boxes
// when every box was walked); the boxes and survivors are then those of a
// walk cut short, of no use as they stand.
bool walk_indexed(std::vector<Candidate>& boxes, double threshold, bool merge,
                  const Indexing& indexing, uint64_t work_within, std::vector<Survivor>& survivors,
                  uint32_t* stopped_at);

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
