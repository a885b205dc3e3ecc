// Tables keyed by a box's corners, bit for bit, for the overlap index: the
// sets of twins, and the sets each current box of a walk takes.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "yolo_nms.h"

namespace kestrom {
namespace ai {
namespace yolo {

// Twins by their corners' bits: numbers each new corner set in turn. It
// grows with the sets, not the boxes, so it stays in cache when twins abound.
class TwinTable {
 public:
  // The number of `box`'s corners, or `next` (which is then stored for them).
  uint32_t find_or_add(const Box& box, uint32_t next);

 private:
  static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();
  struct Slot {
    std::array<uint32_t, 4> key;
    uint32_t set;
  };
  Slot* find(const std::array<uint32_t, 4>& key);
  void grow();

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// The grid sets each current box takes, by the box's corners. A list holds
// every set, with a member after the floor it was found for, that the box
// takes; the walks that read it start at or after that floor. Walks side
// by side share the cache: a list never moves once stored, so it is read
// without the lock.
class StateCache {
 public:
  struct List {
    const uint32_t* sets;
    uint32_t size;
  };

  // Holds about `capacity` set numbers in all; past that it stores no more.
  explicit StateCache(size_t capacity) : capacity_(capacity) {}

  // The list of `box`, if stored.
  bool find(const Box& box, List* list);
  // Whether a list found now would still be stored.
  bool has_room() const { return stored_.load(std::memory_order_relaxed) < capacity_; }
  // Stores `sets` for `box` unless a list is there already; the stored list.
  List add(const Box& box, const std::vector<uint32_t>& sets);

 private:
  struct Slot {
    std::array<uint32_t, 4> key;
    List list;  // sets == nullptr: an empty slot
  };
  struct Shard {
    std::mutex mutex;
    std::vector<Slot> slots;
    size_t used = 0;
    // Lists side by side in blocks that are never moved.
    std::vector<std::unique_ptr<uint32_t[]>> blocks;
    size_t block_left = 0;
    uint32_t* block_at = nullptr;

    Slot* find(const std::array<uint32_t, 4>& key);
    void grow();
    const uint32_t* store(const std::vector<uint32_t>& sets);
  };
  static constexpr size_t kShards = 16;
  Shard& shard_of(const std::array<uint32_t, 4>& key);

  const size_t capacity_;
  std::atomic<size_t> stored_{0};
  Shard shards_[kShards];
};

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
