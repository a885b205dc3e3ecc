#include "yolo_nms.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "yolo_overlap_index.h"
#include "yolo_pairwise_walk.h"

namespace kestrom {
namespace ai {
namespace yolo {

namespace {

float order_key(float prob) {
  return std::isnan(prob) ? -std::numeric_limits<float>::infinity() : prob;
}

// The order key as bits that ascend with it; -0 and +0 tie, as they
// compare equal.
uint32_t ascending_bits(float prob) {
  float key = order_key(prob);
  if (key == 0) key = 0.0f;
  uint32_t u;
  std::memcpy(&u, &key, sizeof u);
  return (u & 0x80000000u) != 0 ? ~u : (u | 0x80000000u);
}

// A stable sort by prob for long lists: three counting passes over 11-bit
// digits of the key, then one gather; the same order as the stable
// comparison sort, in linear time.
void radix_sort(std::vector<Candidate>& boxes, bool highest_first) {
  const size_t n = boxes.size();
  std::vector<uint32_t> key(n), order(n), key_next(n), order_next(n);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t bits = ascending_bits(boxes[i].prob);
    key[i] = highest_first ? ~bits : bits;
    order[i] = static_cast<uint32_t>(i);
  }
  constexpr int kDigit = 11;
  constexpr uint32_t kMask = (1u << kDigit) - 1;
  std::vector<size_t> start(size_t{1} << kDigit);
  for (int shift = 0; shift < 32; shift += kDigit) {
    std::fill(start.begin(), start.end(), 0);
    for (size_t i = 0; i < n; ++i) ++start[(key[i] >> shift) & kMask];
    size_t at = 0;
    for (size_t& s : start) {
      const size_t count = s;
      s = at;
      at += count;
    }
    for (size_t i = 0; i < n; ++i) {
      const size_t to = start[(key[i] >> shift) & kMask]++;
      key_next[to] = key[i];
      order_next[to] = order[i];
    }
    key.swap(key_next);
    order.swap(order_next);
  }
  std::vector<Candidate> sorted;
  sorted.reserve(n);
  for (uint32_t i : order) sorted.push_back(boxes[i]);
  boxes.swap(sorted);
}

// Below this many candidates the comparison sort is as quick.
constexpr size_t kRadixFrom = 4096;

// Either walk, then the kept boxes as the suppression leaves them: merging
// gives them their grown corners and numbers them. Returns the boxes
// suppressed: all, or the first ones whose walks fit in the work (merging
// only).
size_t walk(std::vector<Candidate>& boxes, double threshold, bool merge, int32_t* counter,
            std::vector<Candidate>& kept, Indexing indexing) {
  std::vector<Survivor> survivors;
  const uint64_t work = merge ? indexing.work_within : UINT64_MAX;
  // Lists below `indexed_from` take the plain walk, short enough to fit.
  const bool bounded = work != UINT64_MAX && boxes.size() >= indexing.indexed_from;
  std::vector<float> probs;
  if (bounded) {
    probs.reserve(boxes.size());
    for (const Candidate& c : boxes) probs.push_back(c.prob);
  }
  const uint64_t bound = bounded ? work : UINT64_MAX;
  uint32_t stopped_at = 0;
  if (boxes.size() < indexing.indexed_from ||
      !walk_indexed(boxes, threshold, merge, indexing, bound, survivors, &stopped_at)) {
    // Lists short enough to stay within the work, or boxes the index
    // cannot hold (a corner outside the unit square, which the decoders
    // never give).
    stopped_at = static_cast<uint32_t>(walk_pairwise(boxes, threshold, merge, bound, survivors));
  }
  if (stopped_at < boxes.size()) {
    // The walks before the cut took boxes after it as well: the boxes
    // before it are walked again, alone. Their walks fit, as they are the
    // same walks, each over fewer boxes.
    for (size_t j = 0; j < stopped_at; ++j) boxes[j].prob = probs[j];
    boxes.resize(stopped_at);
    survivors.clear();
    indexing.work_within = UINT64_MAX;
    return walk(boxes, threshold, merge, counter, kept, indexing);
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
  return boxes.size();
}

}  // namespace

void sort_highest_first(std::vector<Candidate>& boxes) {
  if (boxes.size() >= kRadixFrom) {
    radix_sort(boxes, true);
    return;
  }
  std::stable_sort(boxes.begin(), boxes.end(), [](const Candidate& a, const Candidate& b) {
    return order_key(a.prob) > order_key(b.prob);
  });
}

void sort_lowest_first(std::vector<Candidate>& boxes) {
  if (boxes.size() >= kRadixFrom) {
    radix_sort(boxes, false);
    return;
  }
  std::stable_sort(boxes.begin(), boxes.end(), [](const Candidate& a, const Candidate& b) {
    return order_key(a.prob) < order_key(b.prob);
  });
}

size_t suppress_merging(std::vector<Candidate>& boxes, double threshold, int32_t& counter,
                        std::vector<Candidate>& kept, Indexing indexing) {
  return walk(boxes, threshold, true, &counter, kept, indexing);
}

void suppress_dropping(std::vector<Candidate>& boxes, double threshold,
                       std::vector<Candidate>& kept, Indexing indexing) {
  int32_t unused = 0;
  walk(boxes, threshold, false, &unused, kept, indexing);
}

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
