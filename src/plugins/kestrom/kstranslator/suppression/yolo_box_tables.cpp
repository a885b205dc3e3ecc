#include "yolo_box_tables.h"

#include <algorithm>
#include <cstring>

namespace kestrom {
namespace ai {
namespace yolo {

namespace {

std::array<uint32_t, 4> bits_of(const Box& box) {
  static_assert(sizeof(Box) == 4 * sizeof(uint32_t), "a box is its four corners");
  std::array<uint32_t, 4> bits;
  std::memcpy(bits.data(), &box, sizeof bits);
  return bits;
}

size_t hash_of(const std::array<uint32_t, 4>& key) {
  uint64_t h = (uint64_t{key[0]} << 32 | key[1]) * 0x9E3779B97F4A7C15ull;
  h ^= (uint64_t{key[2]} << 32 | key[3]) * 0xC2B2AE3D27D4EB4Full;
  return static_cast<size_t>(h ^ (h >> 29));
}

// Open addressing with linear probing; `empty` tells a free slot.
template <typename Slot, typename Empty>
Slot* probe(std::vector<Slot>& slots, const std::array<uint32_t, 4>& key, Empty&& empty) {
  const size_t mask = slots.size() - 1;
  for (size_t at = hash_of(key) & mask;; at = (at + 1) & mask) {
    Slot& slot = slots[at];
    if (empty(slot) || slot.key == key) return &slot;
  }
}

// Twice the slots, each stored slot moved to its place.
template <typename Slot, typename Empty>
void double_slots(std::vector<Slot>& slots, const Slot& free_slot, Empty&& empty) {
  std::vector<Slot> old(std::max<size_t>(64, 2 * slots.size()), free_slot);
  old.swap(slots);
  for (const Slot& slot : old) {
    if (!empty(slot)) *probe(slots, slot.key, empty) = slot;
  }
}

}  // namespace

uint32_t TwinTable::find_or_add(const Box& box, uint32_t next) {
  if (2 * (used_ + 1) > slots_.size()) grow();
  const std::array<uint32_t, 4> key = bits_of(box);
  Slot* slot = find(key);
  if (slot->set == kEmpty) {
    *slot = {key, next};
    ++used_;
  }
  return slot->set;
}

TwinTable::Slot* TwinTable::find(const std::array<uint32_t, 4>& key) {
  return probe(slots_, key, [](const Slot& s) { return s.set == kEmpty; });
}

void TwinTable::grow() {
  double_slots(slots_, Slot{{0, 0, 0, 0}, kEmpty}, [](const Slot& s) { return s.set == kEmpty; });
}

bool StateCache::find(const Box& box, List* list) {
  const std::array<uint32_t, 4> key = bits_of(box);
  Shard& shard = shard_of(key);
  std::lock_guard<std::mutex> lock(shard.mutex);
  if (shard.slots.empty()) return false;
  const Slot& slot = *shard.find(key);
  if (slot.list.sets == nullptr) return false;
  *list = slot.list;
  return true;
}

StateCache::List StateCache::add(const Box& box, const std::vector<uint32_t>& sets) {
  const std::array<uint32_t, 4> key = bits_of(box);
  Shard& shard = shard_of(key);
  std::lock_guard<std::mutex> lock(shard.mutex);
  if (2 * (shard.used + 1) > shard.slots.size()) shard.grow();
  Slot* slot = shard.find(key);
  if (slot->list.sets == nullptr) {
    slot->key = key;
    slot->list = {shard.store(sets), static_cast<uint32_t>(sets.size())};
    ++shard.used;
    stored_.fetch_add(sets.size() + 1, std::memory_order_relaxed);
  }
  return slot->list;
}

StateCache::Slot* StateCache::Shard::find(const std::array<uint32_t, 4>& key) {
  return probe(slots, key, [](const Slot& s) { return s.list.sets == nullptr; });
}

void StateCache::Shard::grow() {
  double_slots(slots, Slot{{0, 0, 0, 0}, {nullptr, 0}},
               [](const Slot& s) { return s.list.sets == nullptr; });
}

// An empty list still gets a place, so that it reads as stored.
const uint32_t* StateCache::Shard::store(const std::vector<uint32_t>& sets) {
  constexpr size_t kBlock = 16384;
  const size_t need = std::max<size_t>(1, sets.size());
  if (need > block_left) {
    const size_t size = std::max(kBlock, need);
    blocks.emplace_back(new uint32_t[size]);
    block_at = blocks.back().get();
    block_left = size;
  }
  uint32_t* at = block_at;
  std::copy(sets.begin(), sets.end(), at);
  block_at += need;
  block_left -= need;
  return at;
}

StateCache::Shard& StateCache::shard_of(const std::array<uint32_t, 4>& key) {
  return shards_[(hash_of(key) >> 40) & (kShards - 1)];
}

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
