#include "yolo_overlap_index.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "worker_pool.h"
#include "yolo_box_tables.h"
#include "yolo_indexed_walk.h"
#include "yolo_overlap_grid.h"

namespace kestrom {
namespace ai {
namespace yolo {

namespace {

// The set numbers the lists of one suppression hold at most: a few per
// box, far above what the walks of a flood keep (about two per box).
size_t list_capacity(uint32_t boxes) { return size_t{8} * boxes + 65536; }

// Each worker walks at most this many boxes ahead of the oldest walk not
// yet applied.
constexpr unsigned kAheadPerWorker = 32;

// Walks side by side. A walk's course depends on the boxes' corners alone,
// never on which of them are still alive (it compares with suppressed boxes
// as well; the flags it reads only let it skip boxes that could change
// nothing, and leave out of its list boxes already taken), so the walks of
// the next alive boxes can run at once, each listing what it takes. They
// are applied in order: a box that an earlier walk took is no survivor, and
// its walk is dropped. The result is the one walk after another gives.
//
// The workers share a ring of boxes to walk. Whoever finishes a walk applies
// the walks done in order and hands out the next alive boxes; a worker that
// finds none waits only for walks that running workers have taken, so a job
// whose pieces run one after another still finishes.
void walk_side_by_side(std::vector<Candidate>& boxes, const OverlapIndex& index, double threshold,
                       bool merge, unsigned workers, AliveFlags& alive,
                       std::vector<Survivor>& survivors) {
  const uint32_t n = static_cast<uint32_t>(boxes.size());
  struct Walk {
    uint32_t i;
    Box cur;
    bool took;
    std::vector<uint32_t> taken;
    std::atomic<bool> done{false};
  };
  const uint64_t ring_size = uint64_t{kAheadPerWorker} * workers;
  std::unique_ptr<Walk[]> ring(new Walk[ring_size]);
  StateCache cache(list_capacity(n));
  // Tickets number the boxes handed out: [applied, handed) are out,
  // [0, claimed) taken by a worker.
  std::mutex apply_mutex;
  uint64_t applied = 0;  // under apply_mutex
  uint32_t scanned = 0;  // boxes looked at for handing out; under apply_mutex
  std::atomic<uint64_t> handed{0};
  std::atomic<uint64_t> claimed{0};
  // The box of the oldest walk not applied: lists found now serve it and
  // every later walk.
  std::atomic<uint32_t> oldest{0};
  std::atomic<bool> failed{false};

  // Applies the walks done, in order, and hands out boxes up to the ring's
  // size; under apply_mutex.
  auto apply_and_hand_out = [&] {
    const uint64_t out = handed.load(std::memory_order_relaxed);
    while (applied < out && ring[applied % ring_size].done.load(std::memory_order_acquire)) {
      Walk& w = ring[applied % ring_size];
      if (alive[w.i]) {
        for (uint32_t j : w.taken) {
          boxes[j].prob = 0;
          alive.clear(j);
        }
        survivors.push_back({w.i, w.cur, w.took});
      }
      w.done.store(false, std::memory_order_relaxed);
      ++applied;
    }
    uint64_t next = out;
    for (; next - applied < ring_size && scanned < n; ++scanned) {
      if (alive[scanned]) ring[next++ % ring_size].i = scanned;
    }
    oldest.store(applied < next ? ring[applied % ring_size].i : scanned, std::memory_order_release);
    handed.store(next, std::memory_order_release);
    return scanned == n && claimed.load(std::memory_order_acquire) >= next;
  };

  // Each walker is made by the piece that uses it, on its own thread; a
  // walker's boxes ascend, as tickets are taken in order.
  std::vector<std::unique_ptr<IndexedWalk>> walkers(workers);
  kstrans::parallel_ranges(workers, kstrans::kParallelCells, [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) {
      if (!walkers[k]) {
        walkers[k] = std::make_unique<IndexedWalk>(index, threshold, n, cache, alive);
      }
      IndexedWalk& walker = *walkers[k];
      while (!failed.load(std::memory_order_relaxed)) {
        uint64_t t = claimed.load(std::memory_order_relaxed);
        if (t < handed.load(std::memory_order_acquire)) {
          if (!claimed.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel)) continue;
          Walk& w = ring[t % ring_size];
          w.taken.clear();
          walker.record_into(&w.taken);
          walker.set_floor(oldest.load(std::memory_order_acquire));
          try {
            w.took = walker.run(boxes, w.i, merge, w.cur);
          } catch (...) {
            failed.store(true);
            throw;
          }
          w.done.store(true, std::memory_order_release);
          std::unique_lock<std::mutex> lock(apply_mutex, std::try_to_lock);
          if (lock.owns_lock()) apply_and_hand_out();
          continue;
        }
        bool finished;
        {
          std::lock_guard<std::mutex> lock(apply_mutex);
          finished = apply_and_hand_out();
        }
        if (finished) break;
        // The oldest walk out is still running on another worker.
        if (claimed.load(std::memory_order_relaxed) >= handed.load(std::memory_order_acquire)) {
          std::this_thread::yield();
        }
      }
    }
  });
  // The last walks done, once every piece has returned.
  std::lock_guard<std::mutex> lock(apply_mutex);
  apply_and_hand_out();
}

}  // namespace

bool walk_indexed(std::vector<Candidate>& boxes, double threshold, bool merge,
                  const Indexing& indexing, uint64_t work_within, std::vector<Survivor>& survivors,
                  uint32_t* stopped_at) {
  *stopped_at = static_cast<uint32_t>(boxes.size());
  if (!index_holds(boxes)) return false;
  if (boxes.empty()) return true;
  OverlapIndex index;
  build_index(boxes, indexing.grid_split, index);
  const uint32_t n = static_cast<uint32_t>(boxes.size());
  AliveFlags alive(boxes);
  const unsigned workers = kstrans::job_workers();
  // Walks side by side spend work as the threads meet, so only an unbounded
  // walk runs so: the work one walk after another spends is the same on
  // every run.
  const bool bounded = work_within != UINT64_MAX;
  if (!bounded && workers > 1 && n >= indexing.side_by_side_from) {
    walk_side_by_side(boxes, index, threshold, merge, workers, alive, survivors);
    return true;
  }
  StateCache cache(list_capacity(n));
  IndexedWalk walker(index, threshold, n, cache, alive);
  for (uint32_t i = 0; i < n; ++i) {
    if (boxes[i].prob == 0) continue;
    if (bounded && walker.spent() > work_within) {
      *stopped_at = i;
      return true;
    }
    walker.set_floor(i);
    Box cur;
    const bool took = walker.run(boxes, i, merge, cur);
    survivors.push_back({i, cur, took});
  }
  return true;
}

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
