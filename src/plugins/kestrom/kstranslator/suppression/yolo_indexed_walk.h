// One box's walk through the overlap index, and the flags of the boxes
// still alive that the walks read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "yolo_box.h"
#include "yolo_nms.h"
#include "yolo_overlap_grid.h"

namespace kestrom {
namespace ai {
namespace yolo {

class StateCache;

// Whether each box's prob is not 0, as the probs stand: a byte each, so
// the walks read it from cache rather than the boxes. Walks beside the one
// that clears flags read them as they stand; either value leads a walk the
// same way (see walk_side_by_side).
class AliveFlags {
 public:
  explicit AliveFlags(const std::vector<Candidate>& boxes)
      : flags_(new std::atomic<uint8_t>[boxes.size()]) {
    for (size_t j = 0; j < boxes.size(); ++j) {
      flags_[j].store(boxes[j].prob != 0, std::memory_order_relaxed);
    }
  }
  bool operator[](uint32_t j) const { return flags_[j].load(std::memory_order_relaxed) != 0; }
  void clear(uint32_t j) { flags_[j].store(0, std::memory_order_relaxed); }

 private:
  std::unique_ptr<std::atomic<uint8_t>[]> flags_;
};

// The walk of one alive box through the boxes the index names; one walker
// walks boxes in ascending order, reusing its scratch from walk to walk.
class IndexedWalk {
 public:
  // `cache` holds the lists of sets per box that walks share; `alive` the
  // flags of the boxes still alive.
  IndexedWalk(const OverlapIndex& index, double threshold, uint32_t n, StateCache& cache,
              AliveFlags& alive);
  ~IndexedWalk();
  IndexedWalk(const IndexedWalk&) = delete;
  IndexedWalk& operator=(const IndexedWalk&) = delete;

  // Walks box `i` of `boxes`, gives its final corners in `cur` and returns
  // whether it took any box.
  bool run(std::vector<Candidate>& boxes, uint32_t i, bool merge, Box& cur);
  // Sets with a member after `floor` are the ones the lists it stores keep:
  // no walk that reads them starts before it.
  void set_floor(uint32_t floor);
  // Walks that run beside others leave the probs as they are and list the
  // boxes they take instead (nullptr: zero them).
  void record_into(std::vector<uint32_t>* taken);
  // The work of every walk so far: cells, sets and boxes looked at and
  // lists read. One walk after another, it depends on the boxes alone.
  uint64_t spent() const;

 private:
  class Walker;
  std::unique_ptr<Walker> walker_;
};

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
