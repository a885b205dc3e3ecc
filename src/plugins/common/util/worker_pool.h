// A small pool of threads for splitting one frame's work on large maps.
#pragma once

#include <cstddef>
#include <functional>

// The pool lives in libksutil alone, which every library using it links:
// one set of threads per process, and a map's rows met by the same thread
// when one library decodes them and another compacts them.
#define KS_POOL_API __attribute__((visibility("default")))

namespace kstrans {

// Work below this many output cells runs on the calling thread: waking the
// workers costs more than they would save.
constexpr size_t kParallelCells = size_t{1} << 16;

// Threads that share one job, the caller included: the cores this process
// may run on, at most 4.
KS_POOL_API unsigned default_workers();

// Sets the threads of later jobs (1: all on the caller; at most 4, even
// beyond the cores); 0 restores default_workers(). For benchmarks and tests
// that compare the two paths.
KS_POOL_API void set_worker_limit(unsigned limit);

// The threads a job started now would share: default_workers() under the
// limit set_worker_limit sets.
KS_POOL_API unsigned job_workers();

// Runs part(begin, end) over contiguous pieces that cover [0, count) once,
// one piece per worker, when `cells` reaches kParallelCells; otherwise
// part(0, count) on the caller. Returns when every piece is done; the
// first exception a piece throws is rethrown here. While another job holds
// the pool, the pieces run on the caller.
KS_POOL_API void parallel_ranges(size_t count, size_t cells,
                                 const std::function<void(size_t begin, size_t end)>& part);

// Pieces per worker of parallel_rows(): on a busy machine a worker may be
// descheduled for a while, and with one piece each the whole job waits for
// it; with a few, the running threads take over its later pieces.
constexpr size_t kPiecesPerWorker = 4;

// As parallel_ranges, for rows of a map: the same threshold and workers,
// but up to kPiecesPerWorker contiguous pieces per worker, each worker
// starting on its own share and then helping with the others'.
KS_POOL_API void parallel_rows(size_t count, size_t cells,
                               const std::function<void(size_t begin, size_t end)>& part);

}  // namespace kstrans
