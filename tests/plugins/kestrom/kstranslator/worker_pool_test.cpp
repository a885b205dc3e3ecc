// The worker pool that splits large maps, and the two segmentation decoders
// on it: the threaded path, and storage kept from a frame before, give the
// very maps the single-threaded path gives a fresh result.
#include "worker_pool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "segment_storage.h"
#include "trans_supports.h"

using namespace kestrom::ai;

namespace {

// Restores the shipped worker count when a test ends.
struct WorkerLimit {
  explicit WorkerLimit(unsigned limit) { kstrans::set_worker_limit(limit); }
  ~WorkerLimit() { kstrans::set_worker_limit(0); }
};

// Scores with ties, NaN and infinities among random values.
std::vector<float> scores(size_t floats, uint32_t seed) {
  std::vector<float> blob(floats);
  uint32_t state = seed;
  for (float& v : blob) {
    state = state * 1664525u + 1013904223u;
    switch ((state >> 24) % 16) {
      case 0:
        v = std::numeric_limits<float>::quiet_NaN();
        break;
      case 1:
        v = std::numeric_limits<float>::infinity();
        break;
      case 2:
        v = 0.5f;  // ties between planes
        break;
      default:
        v = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;  // [-1, 1)
    }
  }
  return blob;
}

// Cells that differ between two maps of the same shape; shapes that differ
// count as one more.
size_t differences(const Result& a, const Result& b) {
  const Segments* x = a.segments();
  const Segments* y = b.segments();
  if (x == nullptr || y == nullptr || x->size() != y->size()) return 1;
  size_t wrong = 0;
  for (size_t n = 0; n < x->size(); ++n) {
    if ((*x)[n].size() != (*y)[n].size()) return 1;
    for (size_t r = 0; r < (*x)[n].size(); ++r) {
      const auto& p = (*x)[n][r];
      const auto& q = (*y)[n][r];
      if (p.size() != q.size()) return 1;
      for (size_t i = 0; i < p.size(); ++i) {
        if (p[i].class_id != q[i].class_id || p[i].label != q[i].label) ++wrong;
      }
    }
  }
  return wrong;
}

}  // namespace

TEST(WorkerPool, PiecesCoverEveryIndexOnce) {
  for (unsigned limit : {1u, 2u, 3u, 4u}) {
    for (size_t count : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{640}}) {
      SCOPED_TRACE(testing::Message() << limit << " workers, " << count << " rows");
      WorkerLimit workers(limit);
      std::vector<std::atomic<int>> visits(count);
      for (auto& v : visits) v = 0;
      std::atomic<int> pieces{0};
      kstrans::parallel_ranges(count, kstrans::kParallelCells, [&](size_t begin, size_t end) {
        ++pieces;
        for (size_t i = begin; i < end; ++i) ++visits[i];
      });
      for (size_t i = 0; i < count; ++i) ASSERT_EQ(visits[i], 1) << i;
      EXPECT_EQ(static_cast<size_t>(pieces), std::min<size_t>(limit, count));
    }
  }
}

// Rows of a map: a few pieces per worker, each row once, on no more
// threads than the job's workers even after a job with more.
TEST(WorkerPool, RowPiecesCoverEveryRowOnceOnTheJobsWorkers) {
  for (unsigned limit : {4u, 1u, 2u, 3u}) {
    for (size_t count : {size_t{1}, size_t{3}, size_t{7}, size_t{640}}) {
      SCOPED_TRACE(testing::Message() << limit << " workers, " << count << " rows");
      WorkerLimit workers(limit);
      std::vector<std::atomic<int>> visits(count);
      for (auto& v : visits) v = 0;
      std::atomic<int> pieces{0}, running{0}, most{0};
      kstrans::parallel_rows(count, kstrans::kParallelCells, [&](size_t begin, size_t end) {
        ++pieces;
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        for (size_t i = begin; i < end; ++i) ++visits[i];
        --running;
      });
      for (size_t i = 0; i < count; ++i) ASSERT_EQ(visits[i], 1) << i;
      EXPECT_EQ(
          static_cast<size_t>(pieces),
          std::min<size_t>(limit == 1 ? 1 : size_t{limit} * kstrans::kPiecesPerWorker, count));
      EXPECT_LE(most.load(), static_cast<int>(limit));
    }
  }
}

TEST(WorkerPool, SmallWorkStaysOnTheCaller) {
  WorkerLimit workers(4);
  const std::thread::id caller = std::this_thread::get_id();
  int pieces = 0;
  kstrans::parallel_ranges(100, kstrans::kParallelCells - 1, [&](size_t begin, size_t end) {
    ++pieces;
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_EQ(begin, 0u);
    EXPECT_EQ(end, 100u);
  });
  EXPECT_EQ(pieces, 1);
}

TEST(WorkerPool, AFailingPieceFailsTheJobAndThePoolGoesOn) {
  WorkerLimit workers(4);
  EXPECT_THROW(kstrans::parallel_ranges(8, kstrans::kParallelCells,
                                        [](size_t begin, size_t) {
                                          if (begin >= 4) throw std::runtime_error("piece");
                                        }),
               std::runtime_error);
  std::atomic<size_t> rows{0};
  kstrans::parallel_ranges(8, kstrans::kParallelCells,
                           [&](size_t begin, size_t end) { rows += end - begin; });
  EXPECT_EQ(rows, 8u);
}

// A child made by fork() after the pool's threads have started: its jobs run
// on the caller, and exit() (which destroys the pool in the parent) leaves
// the threads it does not have alone.
TEST(WorkerPool, AForkedChildWorksAndExitsCleanly) {
  WorkerLimit workers(4);
  std::atomic<size_t> rows{0};
  kstrans::parallel_ranges(640, size_t{640} * 480,
                           [&](size_t begin, size_t end) { rows += end - begin; });
  ASSERT_EQ(rows, 640u);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    std::vector<int> visits(640, 0);
    size_t pieces = 0;
    kstrans::parallel_ranges(640, size_t{640} * 480, [&](size_t begin, size_t end) {
      ++pieces;
      for (size_t i = begin; i < end; ++i) ++visits[i];
    });
    const bool covered = std::all_of(visits.begin(), visits.end(), [](int v) { return v == 1; });
    std::exit(covered && pieces == 4 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent's pool is untouched.
  rows = 0;
  kstrans::parallel_ranges(640, size_t{640} * 480,
                           [&](size_t begin, size_t end) { rows += end - begin; });
  EXPECT_EQ(rows, 640u);
}

// Each decoder on a map large enough for the pool: on one thread into a
// fresh result, on four, and on four again into the storage the first
// frames left behind (a different blob, so kept cells must be rewritten).
TEST(WorkerPool, DecodersGiveTheSameMapsOnEveryPath) {
  const std::vector<std::string> labels = {"background", "aeroplane",
                                           "a label too long to be short", "", "cat"};
  struct Case {
    const char* name;
    Translator decoder;
    std::vector<int> dims;
    size_t floats;
  };
  const Case cases[] = {
      {"Segment", Segment, {2, 7, 300, 301}, size_t{2} * 7 * 300 * 301},
      {"Segment class indices", Segment, {1, 260, 259}, size_t{260} * 259},
      {"SegmentFCN", SegmentFCN, {1, 3, 512, 1024, 6, 64, 128}, size_t{6} * 64 * 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> first = scores(c.floats, 1), second = scores(c.floats, 2);
    if (c.dims.size() == 3) {
      // Class indices, some past the labels.
      for (float& v : first) v = std::isnan(v) ? v : (v + 1.0f) * 4.0f;
      for (float& v : second) v = std::isnan(v) ? v : (v + 1.0f) * 3.0f;
    }
    for (const std::vector<float>* blob : {&first, &second}) {
      Result single, threaded;
      {
        WorkerLimit workers(1);
        ASSERT_TRUE(c.decoder(blob->data(), c.dims, labels, {}, single));
      }
      {
        WorkerLimit workers(4);
        ASSERT_TRUE(c.decoder(blob->data(), c.dims, labels, {}, threaded));
      }
      EXPECT_EQ(differences(single, threaded), 0u);
      // The next decode of this shape takes the storage kept here.
      kstrans::keep_map_storage(threaded);
      EXPECT_EQ(threaded.segments(), nullptr);
    }
    // Storage that holds the second blob's cells, decoded from the first.
    Result fresh, reused;
    {
      WorkerLimit workers(1);
      ASSERT_TRUE(c.decoder(first.data(), c.dims, labels, {}, fresh));
    }
    Result previous;
    ASSERT_TRUE(c.decoder(second.data(), c.dims, labels, {}, previous));
    kstrans::keep_map_storage(previous);
    ASSERT_TRUE(c.decoder(first.data(), c.dims, labels, {}, reused));
    EXPECT_EQ(differences(fresh, reused), 0u);
  }
}

// Labels of every length from empty to past the short-string storage, each
// cell's class changing from frame to frame in kept storage: the maps on one
// and four workers are those of a plain maximum over the planes.
TEST(WorkerPool, KeptCellsTakeLabelsOfEveryLength) {
  constexpr int kClasses = 21, kHeight = 260, kWidth = 270;
  std::vector<std::string> labels;
  for (int k = 0; k < kClasses - 1; ++k)
    labels.push_back(std::string(static_cast<size_t>(k), 'a' + k));
  const size_t plane = size_t{kHeight} * kWidth;
  for (unsigned limit : {1u, 4u}) {
    SCOPED_TRACE(testing::Message() << limit << " workers");
    WorkerLimit workers(limit);
    for (uint32_t seed : {7u, 8u, 9u}) {
      const std::vector<float> blob = scores(plane * kClasses, seed);
      Result result;
      ASSERT_TRUE(Segment(blob.data(), {1, kClasses, kHeight, kWidth}, labels, {}, result));
      const Segments* map = result.segments();
      ASSERT_NE(map, nullptr);
      ASSERT_EQ(map->size(), 1u);
      ASSERT_EQ((*map)[0].size(), size_t{kHeight});
      size_t wrong = 0;
      for (size_t y = 0; y < kHeight; ++y) {
        ASSERT_EQ((*map)[0][y].size(), size_t{kWidth});
        for (size_t x = 0; x < kWidth; ++x) {
          float best = 0.0f;
          int cls = 0;
          for (int p = 0; p < kClasses; ++p) {
            const float v = blob[static_cast<size_t>(p) * plane + y * kWidth + x];
            if (v > best) {
              best = v;
              cls = p;
            }
          }
          const SegmentResult& cell = (*map)[0][y][x];
          const std::string label =
              cls < kClasses - 1 ? labels[static_cast<size_t>(cls)] : std::to_string(cls);
          if (cell.class_id != cls || cell.label != label) ++wrong;
        }
      }
      EXPECT_EQ(wrong, 0u) << "seed " << seed;
      kstrans::keep_map_storage(result);
    }
  }
}
