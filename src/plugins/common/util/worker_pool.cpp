#include "worker_pool.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kstrans {

namespace {

constexpr unsigned kMaxWorkers = 4;
constexpr size_t kMaxPieces = size_t{kMaxWorkers} * kPiecesPerWorker;

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

std::atomic<unsigned> worker_limit{0};

// Threads started on first use and kept for the life of the process; one
// job at a time.
class Pool {
 public:
  // Called at exit. A child made by fork() has a copy of the pool but none
  // of its threads; joining them would crash, and the locks and conditions
  // they held or waited on stay as the parent left them. The child leaves
  // the whole pool alone.
  bool owned_here() const { return threads_.empty() || owner_ == getpid(); }

  ~Pool() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // False when the pool is busy or cannot serve this process; the caller
  // then runs the pieces itself.
  bool run(size_t workers, size_t pieces, const std::function<void(size_t)>& piece) {
    std::unique_lock<std::mutex> job(job_mutex_, std::try_to_lock);
    if (!job.owns_lock()) return false;
    // A forked child has none of the parent's threads.
    if (!threads_.empty() && owner_ != getpid()) return false;
    if (!start(workers - 1)) return false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      piece_ = &piece;
      workers_ = workers;
      pieces_ = pieces;
      std::fill_n(taken_, kMaxPieces, false);
      untaken_ = pieces;
      pending_ = pieces;
      error_ = nullptr;
    }
    wake_.notify_all();
    std::unique_lock<std::mutex> lock(mutex_);
    work(lock, 0);
    done_.wait(lock, [this] { return pending_ == 0; });
    piece_ = nullptr;
    std::exception_ptr error = error_;
    error_ = nullptr;
    lock.unlock();
    if (error) std::rethrow_exception(error);
    return true;
  }

 private:
  bool start(size_t wanted) {
    if (threads_.empty()) owner_ = getpid();
    try {
      while (threads_.size() < wanted) {
        const size_t slot = threads_.size() + 1;
        threads_.emplace_back([this, slot] { loop(slot); });
      }
    } catch (const std::exception&) {
      if (threads_.empty()) return false;
    }
    // A thread still starting holds the allocator's locks now and then (its
    // start-up state is freed, a sanitizer's runtime registers it); a fork()
    // right after the first job would hand the child such a lock held for
    // ever. The job waits until every thread is parked in its loop.
    std::unique_lock<std::mutex> lock(mutex_);
    parked_.wait(lock, [this] { return started_ == threads_.size(); });
    return true;
  }

  // The piece to run next for thread `slot` (0: the caller): the first free
  // one from the start of the slot's share of the pieces, so that each
  // thread writes the same rows frame after frame and finds them in its own
  // cache, and a thread that is late (descheduled on a busy machine) loses
  // its later pieces to those that are running instead of holding up the
  // job with a whole share.
  size_t take(size_t slot) {
    size_t index = slot * pieces_ / workers_;
    while (taken_[index]) index = index + 1 < pieces_ ? index + 1 : 0;
    taken_[index] = true;
    --untaken_;
    return index;
  }

  // Takes pieces until none is left; called with `lock` held.
  void work(std::unique_lock<std::mutex>& lock, size_t slot) {
    while (piece_ != nullptr && untaken_ > 0) {
      const size_t index = take(slot);
      const std::function<void(size_t)>* piece = piece_;
      lock.unlock();
      std::exception_ptr error;
      try {
        (*piece)(index);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      if (error && !error_) error_ = error;
      if (--pending_ == 0) done_.notify_all();
    }
  }

  // Threads beyond the job's workers (left from a job with more) sit out.
  void loop(size_t slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++started_;
    parked_.notify_all();
    for (;;) {
      wake_.wait(lock, [this, slot] {
        return stop_ || (piece_ != nullptr && untaken_ > 0 && slot < workers_);
      });
      if (stop_) return;
      work(lock, slot);
    }
  }

  std::mutex job_mutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::condition_variable parked_;
  size_t started_ = 0;
  std::vector<std::thread> threads_;
  pid_t owner_ = 0;
  const std::function<void(size_t)>* piece_ = nullptr;
  size_t workers_ = 1;
  size_t pieces_ = 0;
  bool taken_[kMaxPieces] = {};
  size_t untaken_ = 0;
  size_t pending_ = 0;
  std::exception_ptr error_;
  bool stop_ = false;
};

// The pool is made once and destroyed at exit only in the process that
// started its threads; a forked child keeps its copy to the end, reachable
// from here.
struct PoolHolder {
  Pool* pool = new Pool;
  ~PoolHolder() {
    if (pool->owned_here()) delete pool;
  }
};

Pool& pool() {
  static PoolHolder holder;
  return *holder.pool;
}

}  // namespace

unsigned default_workers() {
  static const unsigned workers = std::min(usable_cores(), kMaxWorkers);
  return workers;
}

void set_worker_limit(unsigned limit) { worker_limit.store(limit); }

unsigned job_workers() {
  const unsigned limit = worker_limit.load();
  return limit == 0 ? default_workers() : std::min(limit, kMaxWorkers);
}

namespace {

// Runs part() over `pieces` contiguous pieces of [0, count) on `workers`
// threads.
void run_pieces(size_t count, size_t workers, size_t pieces,
                const std::function<void(size_t begin, size_t end)>& part) {
  // Piece i covers [i·count/pieces, (i+1)·count/pieces).
  auto piece = [&](size_t i) { part(i * count / pieces, (i + 1) * count / pieces); };
  const std::function<void(size_t)> run_piece = piece;
  if (pool().run(workers, pieces, run_piece)) return;
  for (size_t i = 0; i < pieces; ++i) piece(i);
}

}  // namespace

void parallel_ranges(size_t count, size_t cells,
                     const std::function<void(size_t begin, size_t end)>& part) {
  if (count == 0) return;  // no rows: a piece would still size its scratch by the width
  const size_t workers = std::min<size_t>(job_workers(), count);
  if (workers < 2 || cells < kParallelCells) {
    part(0, count);
    return;
  }
  run_pieces(count, workers, workers, part);
}

void parallel_rows(size_t count, size_t cells,
                   const std::function<void(size_t begin, size_t end)>& part) {
  if (count == 0) return;
  const size_t workers = std::min<size_t>(job_workers(), count);
  if (workers < 2 || cells < kParallelCells) {
    part(0, count);
    return;
  }
  run_pieces(count, workers, std::min(count, workers * kPiecesPerWorker), part);
}

}  // namespace kstrans
