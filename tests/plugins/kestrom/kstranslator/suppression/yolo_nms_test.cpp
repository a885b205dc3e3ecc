// The overlap ratio and the two suppressions shared by the YOLOv3 decoders.
// The indexed walk must give exactly what the plain pairwise walk gives.
#include "suppression/yolo_nms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include "openvino_yolov3.h"
#include "tensorrt_yolov3.h"
#include "worker_pool.h"
#include "yolo_candidate.h"
#include "yolo_plain_walk.h"
#include "yolo_test_blocks.h"
#include "yolo_trans_impl.h"

using kestrom::ai::DetectionBoxResult;
using kestrom::ai::yolo::Candidate;
using kstest::plain_walk;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const kestrom::ai::yolo::Indexing kPairwise = {std::numeric_limits<size_t>::max(), -1};
// A merging walk bounded in work runs one walk after another; unbounded,
// its walks may run side by side.
constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();

DetectionBoxResult box(float x1, float y1, float x2, float y2) {
  DetectionBoxResult b;
  b.x1 = x1;
  b.y1 = y1;
  b.x2 = x2;
  b.y2 = y2;
  return b;
}

Candidate candidate(float x1, float y1, float x2, float y2, float prob, int32_t id = 0) {
  return {x1, y1, x2, y2, prob, id, 0};
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

::testing::AssertionResult same_lists(const std::vector<Candidate>& a,
                                      const std::vector<Candidate>& b) {
  if (a.size() != b.size()) {
    return ::testing::AssertionFailure() << a.size() << " boxes against " << b.size();
  }
  for (size_t i = 0; i < a.size(); ++i) {
    const Candidate& p = a[i];
    const Candidate& q = b[i];
    if (!same_bits(p.x1, q.x1) || !same_bits(p.y1, q.y1) || !same_bits(p.x2, q.x2) ||
        !same_bits(p.y2, q.y2) || !same_bits(p.prob, q.prob) || p.obj_id != q.obj_id ||
        p.class_id != q.class_id) {
      return ::testing::AssertionFailure() << "box " << i << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}

// Candidates as the decoders make them, and the odd ones bad tensors make:
// twins, boxes on grid-cell edges, boxes without area, inverted boxes,
// infinite corners (NaN or infinite areas), areas that underflow, ties.
std::vector<Candidate> random_candidates(std::mt19937& rng, size_t n, bool odd,
                                         float smallest = 0.004f) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_real_distribution<float> log_size(std::log(smallest), std::log(0.9f));
  std::uniform_int_distribution<int> kind(0, 99);
  std::uniform_int_distribution<int> edge(0, 64);
  const float ties[] = {0.9f, 0.8f, 0.5f, 0.0f};
  std::vector<Candidate> out;
  for (size_t i = 0; i < n; ++i) {
    int k = kind(rng);
    if (!odd) k = k % 60;
    Candidate c;
    const float cx = unit(rng), cy = unit(rng);
    const float w = std::exp(log_size(rng)), h = std::exp(log_size(rng));
    c.x1 = std::fmax(0.0f, cx - w / 2);
    c.y1 = std::fmax(0.0f, cy - h / 2);
    c.x2 = std::fmin(1.0f, cx + w / 2);
    c.y2 = std::fmin(1.0f, cy + h / 2);
    if (k >= 60 && k < 72 && !out.empty()) {
      c = out[std::uniform_int_distribution<size_t>(0, out.size() - 1)(rng)];
    } else if (k < 78 && k >= 72) {
      c.x1 = edge(rng) / 64.0f;
      c.x2 = std::fmin(1.0f, c.x1 + edge(rng) / 64.0f + 1 / 64.0f);
    } else if (k < 84 && k >= 78) {
      c.x2 = c.x1;
    } else if (k < 88 && k >= 84) {
      c.x1 = 0.0f;
      c.x2 = -unit(rng);
    } else if (k < 92 && k >= 88) {
      c.x1 = kInf;
      if (k % 2 == 0) c.y2 = c.y1;
    } else if (k < 96 && k >= 92) {
      c.x2 = c.x1 + 1e-20f;
      c.y2 = c.y1 + 1e-20f;
    } else if (k >= 96) {
      c.x2 = -kInf;
    }
    c.prob = k % 5 == 0 ? ties[k % 4] : unit(rng);
    c.obj_id = static_cast<int32_t>(i);
    c.class_id = k % 3;
    out.push_back(c);
  }
  return out;
}

// `boxes` sorted as the merging walk (highest prob first) or the dropping
// walk (lowest first) takes them.
std::vector<Candidate> in_walk_order(std::vector<Candidate> boxes, bool merge) {
  if (merge) {
    kestrom::ai::yolo::sort_highest_first(boxes);
  } else {
    kestrom::ai::yolo::sort_lowest_first(boxes);
  }
  return boxes;
}

// A flood as a threshold far below a network's scores gives it: anchor slots
// on a grid, each box repeated by many of its classes (twins of random
// probs), neighbouring slots overlapping one another.
std::vector<Candidate> slot_candidates(std::mt19937& rng, int side, int twins) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_int_distribution<int> repeat(1, twins);
  std::vector<Candidate> out;
  for (int row = 0; row < side; ++row) {
    for (int col = 0; col < side; ++col) {
      const float cx = (col + unit(rng)) / side, cy = (row + unit(rng)) / side;
      const float w = (0.5f + 2 * unit(rng)) / side, h = (0.5f + 2 * unit(rng)) / side;
      Candidate c =
          candidate(std::fmax(0.0f, cx - w / 2), std::fmax(0.0f, cy - h / 2),
                    std::fmin(1.0f, cx + w / 2), std::fmin(1.0f, cy + h / 2), 0, row * side + col);
      for (int k = repeat(rng); k > 0; --k) {
        c.prob = unit(rng);
        c.class_id = k;
        out.push_back(c);
      }
    }
  }
  return out;
}

}  // namespace

TEST(YoloOverlap, RatioTable) {
  struct Row {
    const char* name;
    DetectionBoxResult a, b;
    double ratio;  // NaN: undefined
  };
  const Row rows[] = {
      {"identical", box(0.1f, 0.1f, 0.5f, 0.5f), box(0.1f, 0.1f, 0.5f, 0.5f), 1.0},
      {"disjoint", box(0, 0, 0.25f, 0.25f), box(0.5f, 0.5f, 1, 1), 0.0},
      {"touching", box(0, 0, 0.5f, 0.5f), box(0.5f, 0, 1, 0.5f), 0.0},
      {"half over", box(0, 0, 0.5f, 0.5f), box(0.25f, 0, 0.75f, 0.5f), 1.0 / 3},
      {"nested", box(0, 0, 1, 1), box(0, 0, 0.5f, 0.5f), 0.25},
      {"NaN bound ignored", box(0, 0, kNaN, 0.5f), box(0, 0, 0.5f, 0.5f), kNaN},
      {"both without area", box(0.2f, 0.2f, 0.2f, 0.2f), box(0.7f, 0.7f, 0.7f, 0.9f), kNaN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (auto fn : {kstrans::IntersectionOverUnion, kestrom::ai::IntersectionOverUnion,
                    kestrom::ai::RTIntersectionOverUnion}) {
      double r = fn(row.a, row.b);
      if (std::isnan(row.ratio)) {
        EXPECT_TRUE(std::isnan(r)) << r;
      } else {
        EXPECT_NEAR(r, row.ratio, 1e-7);
      }
    }
  }
}

TEST(YoloSuppression, UndefinedRatiosSuppressAndZeroProbsNeverSurvive) {
  // Two boxes without area far apart: their ratio is NaN, not below 0.45.
  std::vector<Candidate> boxes = {candidate(0.1f, 0.1f, 0.1f, 0.1f, 0.9f, 7),
                                  candidate(0.8f, 0.8f, 0.8f, 0.9f, 0.7f, 8),
                                  candidate(0.3f, 0.3f, 0.4f, 0.4f, 0.0f, 9)};
  std::vector<Candidate> kept;
  int32_t counter = 5;
  kestrom::ai::yolo::suppress_merging(boxes, 0.45, counter, kept);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].obj_id, 5);
  EXPECT_EQ(kept[0].x2, 0.8f);  // grew over the second
  EXPECT_EQ(kept[0].y2, 0.9f);
  EXPECT_EQ(counter, 6);

  // Dropping keeps corners and ids.
  boxes = {candidate(0.1f, 0.1f, 0.1f, 0.1f, 0.2f, 7), candidate(0.8f, 0.8f, 0.8f, 0.9f, 0.3f, 8),
           candidate(0.3f, 0.3f, 0.4f, 0.4f, 0.0f, 9)};
  kept.clear();
  kestrom::ai::yolo::suppress_dropping(boxes, 0.5, kept);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].obj_id, 7);
  EXPECT_EQ(kept[0].x2, 0.1f);
}

// An inverted box whose area is exactly the negation of a kept box's, apart
// from it: their ratio is 0 / 0, NaN, so the kept box takes it (and, merging,
// grows over it) however small its area is next to the kept box's. The
// index names such a box through the list of areas and must not pass it
// over as too small; a third box far away stays.
TEST(YoloSuppression, ABoxOfNegatedAreaIsTakenByEveryPath) {
  const Candidate grid = candidate(0.0f, 0.0f, 1 / 64.0f, 1 / 64.0f, 0.9f, 1);
  const Candidate inverted_near = candidate(3 / 64.0f, 4 / 64.0f, 4 / 64.0f, 3 / 64.0f, 0.5f, 2);
  const Candidate inverted_far = candidate(0.5f, 0.5f + 1 / 64.0f, 0.5f + 1 / 64.0f, 0.5f, 0.5f, 2);
  const Candidate apart = candidate(0.7f, 0.7f, 0.8f, 0.8f, 0.2f, 3);
  const kestrom::ai::yolo::Indexing paths[] = {
      {}, kPairwise, {0, -1, std::numeric_limits<size_t>::max()}, {0, 2, 0, kUnbounded}};
  for (const Candidate& inverted : {inverted_near, inverted_far}) {
    for (bool merge : {true, false}) {
      const std::vector<Candidate> boxes = in_walk_order({grid, inverted, apart}, merge);
      int32_t plain_counter = 0;
      const std::vector<Candidate> expected = plain_walk(boxes, 0.45, merge, plain_counter);
      ASSERT_EQ(expected.size(), 2u);
      for (const kestrom::ai::yolo::Indexing& path : paths) {
        SCOPED_TRACE(testing::Message() << (merge ? "merging" : "dropping") << ", index from "
                                        << path.indexed_from << ", split " << path.grid_split);
        std::vector<Candidate> work = boxes, kept;
        int32_t counter = 0;
        if (merge) {
          kestrom::ai::yolo::suppress_merging(work, 0.45, counter, kept, path);
        } else {
          kestrom::ai::yolo::suppress_dropping(work, 0.45, kept, path);
        }
        EXPECT_TRUE(same_lists(kept, expected));
        EXPECT_EQ(counter, plain_counter);
      }
    }
  }
}

// Slivers whose single-precision area underflows while the ratio's double
// intersection does not: two far apart with areas 0 have a NaN ratio (the
// later one is found through the list of areas, not the grid, even when
// the first box's twin makes walks keep lists; the twin itself has the
// ratio -1 and stays), and an area of 0 no longer bounds the ratio (about
// 1e-16 here). The index, alone and beside other walks, takes what the
// plain walk takes.
TEST(YoloSuppression, SliversOfUnderflowingAreaAreTakenAsThePlainWalkTakesThem) {
  const size_t none = std::numeric_limits<size_t>::max();
  struct Case {
    const char* name;
    std::vector<Candidate> boxes;
    double threshold;
    size_t kept;
  };
  const Case cases[] = {
      {"far apart, areas 0",
       {candidate(0, 0, 1e-23f, 1e-23f, 0.9f), candidate(0, 0, 1e-23f, 1e-23f, 0.8f),
        candidate(0.5f, 0, std::nextafter(0.5f, 1.0f), 1e-38f, 0.7f)},
       0.45,
       2},
      {"inside, area 0",
       {candidate(0, 0, 2e-15f, 2e-15f, 0.9f), candidate(0, 0, 1e-23f, 1e-23f, 0.8f)},
       1e-20,
       1},
  };
  for (const Case& c : cases) {
    for (unsigned workers : {1u, 4u}) {
      for (bool merge : {true, false}) {
        SCOPED_TRACE(testing::Message()
                     << c.name << ", workers " << workers << (merge ? ", merging" : ", dropping"));
        kstrans::set_worker_limit(workers);
        int32_t cr = 0, ci = 0;
        const std::vector<Candidate> kept_plain = plain_walk(c.boxes, c.threshold, merge, cr);
        std::vector<Candidate> a = c.boxes, kept;
        const kestrom::ai::yolo::Indexing indexed = {0, -1, workers > 1 ? 0 : none, kUnbounded};
        if (merge) {
          kestrom::ai::yolo::suppress_merging(a, c.threshold, ci, kept, indexed);
        } else {
          kestrom::ai::yolo::suppress_dropping(a, c.threshold, kept, indexed);
        }
        EXPECT_EQ(kept_plain.size(), c.kept);
        EXPECT_TRUE(same_lists(kept, kept_plain));
      }
    }
  }
  kstrans::set_worker_limit(0);
}

// Long lists are sorted by their bits in linear time: the order must be the
// stable comparison sort's, NaN as the lowest, -0 tied with +0, ties in
// input order.
TEST(YoloSuppression, LongListsSortAsTheStableComparisonSort) {
  std::mt19937 rng(31);
  std::vector<Candidate> boxes = random_candidates(rng, 20000, true);
  const float odd[] = {kNaN, -0.0f, 0.0f, kInf, -kInf, 0.5f, 1e-40f, -1e-40f, -2.0f};
  for (size_t i = 0; i < boxes.size(); i += 7) boxes[i].prob = odd[(i / 7) % 9];
  auto key = [](const Candidate& c) { return std::isnan(c.prob) ? -kInf : c.prob; };
  for (bool highest : {true, false}) {
    std::vector<Candidate> sorted = boxes, expected = boxes;
    std::stable_sort(expected.begin(), expected.end(), [&](const Candidate& a, const Candidate& b) {
      return highest ? key(a) > key(b) : key(a) < key(b);
    });
    if (highest) {
      kestrom::ai::yolo::sort_highest_first(sorted);
    } else {
      kestrom::ai::yolo::sort_lowest_first(sorted);
    }
    EXPECT_TRUE(same_lists(sorted, expected)) << (highest ? "highest first" : "lowest first");
  }
}

TEST(YoloSuppression, SortsAreStrictWeakOrderingsEvenWithNaN) {
  std::mt19937 rng(7);
  std::vector<Candidate> boxes = random_candidates(rng, 2000, false);
  for (size_t i = 0; i < boxes.size(); i += 3) boxes[i].prob = kNaN;
  std::vector<Candidate> high = boxes, low = boxes;
  kestrom::ai::yolo::sort_highest_first(high);
  kestrom::ai::yolo::sort_lowest_first(low);
  ASSERT_TRUE(std::isnan(high.back().prob));
  ASSERT_TRUE(std::isnan(low.front().prob));
  for (size_t i = 1; i < high.size(); ++i) {
    if (!std::isnan(high[i].prob)) {
      EXPECT_GE(high[i - 1].prob, high[i].prob);
    }
    if (!std::isnan(low[i - 1].prob)) {
      EXPECT_LE(low[i - 1].prob, low[i].prob);
    }
  }
}

// The index only skips pairs that cannot be suppressed; whatever the boxes,
// and however fine its grid, it must agree with the pairwise walk bit for
// bit, counter included.
TEST(YoloSuppression, IndexedWalkEqualsPairwiseWalk) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<size_t> count(0, 300);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<Candidate> boxes = random_candidates(rng, count(rng), trial % 3 != 0);
    const kestrom::ai::yolo::Indexing indexed = {0, trial % 4 - 1};
    for (bool merge : {true, false}) {
      std::vector<Candidate> a = in_walk_order(boxes, merge);
      std::vector<Candidate> b = a;
      std::vector<Candidate> kept_indexed, kept_pairwise;
      const double threshold = merge ? 0.45 : (trial % 2 ? 0.4 : 0.5);
      int32_t cr = 3;
      const std::vector<Candidate> kept_plain = plain_walk(a, threshold, merge, cr);
      if (merge) {
        int32_t ci = 3, cp = 3;
        kestrom::ai::yolo::suppress_merging(a, threshold, ci, kept_indexed, indexed);
        kestrom::ai::yolo::suppress_merging(b, threshold, cp, kept_pairwise, kPairwise);
        EXPECT_EQ(ci, cp);
        EXPECT_EQ(ci, cr);
      } else {
        kestrom::ai::yolo::suppress_dropping(a, threshold, kept_indexed, indexed);
        kestrom::ai::yolo::suppress_dropping(b, threshold, kept_pairwise, kPairwise);
      }
      ASSERT_TRUE(same_lists(kept_indexed, kept_pairwise)) << (merge ? "merging" : "dropping");
      ASSERT_TRUE(same_lists(kept_pairwise, kept_plain)) << (merge ? "merging" : "dropping");
    }
  }
}

TEST(YoloSuppression, IndexedWalkEqualsPairwiseWalkOnADenseFrame) {
  std::mt19937 rng(99);
  std::vector<Candidate> boxes = random_candidates(rng, 3000, true);
  kestrom::ai::yolo::sort_highest_first(boxes);
  for (int split : {0, 2}) {
    SCOPED_TRACE(split);
    std::vector<Candidate> a = boxes, b = boxes, kept_indexed, kept_pairwise;
    int32_t ci = 0, cp = 0, cr = 0;
    const std::vector<Candidate> kept_plain = plain_walk(a, 0.45, true, cr);
    kestrom::ai::yolo::suppress_merging(a, 0.45, ci, kept_indexed, {0, split});
    kestrom::ai::yolo::suppress_merging(b, 0.45, cp, kept_pairwise, kPairwise);
    EXPECT_GT(kept_indexed.size(), 100u);
    EXPECT_TRUE(same_lists(kept_indexed, kept_pairwise));
    EXPECT_TRUE(same_lists(kept_indexed, kept_plain));
  }
}

// Large boxes heaped over the frame: merged boxes grow until no later box
// can change them, and the walk finishes as a drop; boxes it passes over
// must stay for the walks after it.
TEST(YoloSuppression, IndexedWalkEqualsPairwiseWalkWhenBoxesGrowOverTheFrame) {
  std::mt19937 rng(4242);
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<Candidate> boxes = random_candidates(rng, 400, trial % 2 == 0, 0.05f);
    for (size_t i = 0; i < boxes.size(); i += 13) {
      const float frame[2][4] = {{0, 0, 1, 1}, {0.1f, 0, 1, 0.9f}};
      const float* f = frame[(i / 13) % 2];
      boxes[i].x1 = f[0];
      boxes[i].y1 = f[1];
      boxes[i].x2 = f[2];
      boxes[i].y2 = f[3];
    }
    kestrom::ai::yolo::sort_highest_first(boxes);
    std::vector<Candidate> a = boxes, b = boxes, kept_indexed, kept_pairwise;
    int32_t ci = 0, cp = 0, cr = 0;
    const std::vector<Candidate> kept_plain = plain_walk(boxes, 0.45, true, cr);
    kestrom::ai::yolo::suppress_merging(a, 0.45, ci, kept_indexed, {0, trial % 3 - 1});
    kestrom::ai::yolo::suppress_merging(b, 0.45, cp, kept_pairwise, kPairwise);
    ASSERT_TRUE(same_lists(kept_indexed, kept_pairwise));
    ASSERT_TRUE(same_lists(kept_pairwise, kept_plain));
    EXPECT_EQ(ci, cr);
  }
}

// A dense run of boxes in walk order, each overlapping the one before it:
// sliding across the frame (shape 0), down its diagonal (1), or nested
// around one centre (2), with twins and small boxes elsewhere in between.
std::vector<Candidate> run_candidates(std::mt19937& rng, int shape, size_t n) {
  std::uniform_real_distribution<float> jitter(-0.002f, 0.002f), unit(0.0f, 1.0f);
  std::vector<Candidate> out;
  for (size_t k = 0; k < n; ++k) {
    const float t = static_cast<float>(k) / static_cast<float>(n), prob = 1 - 0.5f * t;
    const float r = 0.05f + 0.4f * t, d = 0.4f * t;
    Candidate c = shape == 0 ? candidate(0.5f * t, 0.4f + jitter(rng), 0.5f * t + 0.3f, 0.7f, prob)
                  : shape == 1
                      ? candidate(d, d + jitter(rng), d + 0.25f, d + 0.25f, prob)
                      : candidate(0.5f - r, 0.5f - r, 0.5f + r, 0.5f + r + jitter(rng), prob);
    out.push_back(c);
    if (k % 7 == 0) {
      c.prob = prob * 0.999f;
      out.push_back(c);
    }
    if (k % 5 == 0) {
      const float x = 0.9f * unit(rng), y = 0.9f * unit(rng);
      out.push_back(candidate(x, y, x + 0.02f + 0.05f * unit(rng), y + 0.03f, unit(rng)));
    }
  }
  return out;
}

// A box growing through such a run takes its boxes one after another and
// would decide every set waiting ahead of it again at each growth; its walk
// goes on box by box instead, alone or beside other walks, and must still
// give the plain walk's result.
TEST(YoloSuppression, IndexedWalkEqualsPairwiseWalkWhenABoxGrowsThroughADenseRun) {
  std::mt19937 rng(77);
  for (int shape : {0, 1, 2}) {
    for (unsigned workers : {1u, 4u}) {
      SCOPED_TRACE(testing::Message() << "shape " << shape << ", workers " << workers);
      kstrans::set_worker_limit(workers);
      std::vector<Candidate> boxes = run_candidates(rng, shape, 1500);
      kestrom::ai::yolo::sort_highest_first(boxes);
      std::vector<Candidate> a = boxes, kept_indexed;
      int32_t ci = 0, cr = 0;
      const std::vector<Candidate> kept_plain = plain_walk(boxes, 0.45, true, cr);
      kestrom::ai::yolo::suppress_merging(a, 0.45, ci, kept_indexed, {0, -1, 0});
      ASSERT_TRUE(same_lists(kept_indexed, kept_plain));
      EXPECT_EQ(ci, cr);
    }
  }
  kstrans::set_worker_limit(0);
}

// A box without extent on an infinite corner has a NaN area, so the first
// box takes it and grows to infinity; the grown box then takes no grid box,
// and the index must say so without converting the infinite reach to cells.
TEST(YoloSuppression, ABoxGrownOverAnInfiniteCornerTakesNoGridBox) {
  std::mt19937 rng(77);
  std::vector<Candidate> boxes = random_candidates(rng, 400, false);
  for (Candidate& c : boxes) c.prob = 0.5f * c.prob;
  boxes.push_back(candidate(0.1f, 0.1f, 0.5f, 0.5f, 0.9f, 1000));
  boxes.push_back(candidate(-kInf, 0.2f, -kInf, 0.4f, 0.8f, 1001));
  boxes.push_back(candidate(0.6f, 0.6f, kInf, kInf, 0.7f, 1002));
  kestrom::ai::yolo::sort_highest_first(boxes);
  int32_t cr = 0;
  const std::vector<Candidate> kept_plain = plain_walk(boxes, 0.45, true, cr);
  for (int split = -1; split <= 2; ++split) {
    SCOPED_TRACE(split);
    std::vector<Candidate> a = boxes, kept;
    int32_t ci = 0;
    kestrom::ai::yolo::suppress_merging(a, 0.45, ci, kept, {0, split});
    EXPECT_TRUE(same_lists(kept, kept_plain));
    EXPECT_EQ(ci, cr);
  }
  ASSERT_FALSE(kept_plain.empty());
  EXPECT_EQ(kept_plain[0].x1, -kInf);
}

// Walks that run side by side on the workers, a few boxes ahead of the
// oldest walk not yet applied, must give what one walk after another gives:
// they are forced on small frames here, on four workers whatever the
// machine's cores.
void expect_side_by_side_equals_walk_in_turn(std::mt19937& rng, int trials) {
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<Candidate> boxes = trial % 2 == 0 ? slot_candidates(rng, 6 + trial, 12)
                                                  : random_candidates(rng, 600, trial % 4 == 1);
    const kestrom::ai::yolo::Indexing side_by_side = {0, trial % 4 - 1, 0, kUnbounded};
    for (bool merge : {true, false}) {
      std::vector<Candidate> a = in_walk_order(boxes, merge);
      std::vector<Candidate> kept_side_by_side;
      const double threshold = merge ? 0.45 : 0.4;
      int32_t cr = 0, cb = 0;
      const std::vector<Candidate> kept_plain = plain_walk(a, threshold, merge, cr);
      if (merge) {
        kestrom::ai::yolo::suppress_merging(a, threshold, cb, kept_side_by_side, side_by_side);
        EXPECT_EQ(cb, cr);
      } else {
        kestrom::ai::yolo::suppress_dropping(a, threshold, kept_side_by_side, side_by_side);
      }
      ASSERT_TRUE(same_lists(kept_side_by_side, kept_plain)) << (merge ? "merging" : "dropping");
    }
  }
}

TEST(YoloSuppression, WalksSideBySideEqualTheWalkInTurn) {
  kstrans::set_worker_limit(4);
  std::mt19937 rng(515);
  expect_side_by_side_equals_walk_in_turn(rng, 24);
  kstrans::set_worker_limit(0);
}

// While another job holds the pool, the walks' pieces run one after another
// on the caller: no piece may wait for one that has not started.
TEST(YoloSuppression, WalksSideBySideFinishWhileThePoolIsBusy) {
  kstrans::set_worker_limit(4);
  std::atomic<bool> holding{false}, release{false};
  std::thread holder([&] {
    kstrans::parallel_ranges(4, kstrans::kParallelCells, [&](size_t, size_t) {
      holding = true;
      while (!release) std::this_thread::yield();
    });
  });
  while (!holding) std::this_thread::yield();
  std::mt19937 rng(516);
  expect_side_by_side_equals_walk_in_turn(rng, 4);
  release = true;
  holder.join();
  kstrans::set_worker_limit(0);
}

namespace {

kstrans::YoloConfig concentric_config(int side) {
  kstrans::YoloConfig c;
  c.class_num = 9;
  c.input_width = 1;
  c.input_height = 1;
  c.threshold = 0.0f;
  c.blob_sizes = {{side, side}};
  c.masks = {{0, 1, 2}};
  c.anchors = {{1, 1}, {2, 1}, {1, 2}};
  return c;
}

}  // namespace

// Boxes whose merging walk would take far more work than a frame may spend:
// the cut falls at the same candidate on one thread and on several, and
// what is kept is exactly the plain walk over the highest-prob candidates
// up to the cut.
TEST(YoloSuppression, WorkBoundKeepsTheExactWalkOfTheHighestCandidates) {
  constexpr int kSide = 100;
  const kstest::YoloBlock block = kstest::concentric_block(kSide);
  const kstrans::YoloConfig config = concentric_config(kSide);
  std::vector<size_t> kept_counts;
  std::vector<std::vector<DetectionBoxResult>> results;
  for (unsigned workers : {1u, 0u}) {
    kstrans::set_worker_limit(workers);
    kestrom::ai::Result r;
    size_t over_bound = 0, kept = 0, of = 0;
    ASSERT_TRUE(kstrans::yolo_translate_imeplement(block.data.data(), config, r, false, &over_bound,
                                                   &kept, &of));
    EXPECT_EQ(over_bound, 0u);
    EXPECT_EQ(of, size_t{3} * 9 * kSide * kSide);
    kept_counts.push_back(kept);
    results.push_back(r.boxes()->front());
  }
  kstrans::set_worker_limit(0);
  ASSERT_GT(kept_counts[0], 0u);
  ASSERT_LT(kept_counts[0], size_t{3} * 9 * kSide * kSide);
  EXPECT_EQ(kept_counts[1], kept_counts[0]);

  std::vector<DetectionBoxResult> decoded;
  kstrans::ParseYOLOV3Output(block.data.data(), 1, 1, {1, 3 * 14, kSide, kSide}, 0, 3, config.masks,
                             config.anchors, {}, decoded, 0.0, false);
  std::vector<Candidate> sorted;
  for (const DetectionBoxResult& b : decoded) {
    sorted.push_back({b.x1, b.y1, b.x2, b.y2, b.prob, b.obj_id, b.class_id});
  }
  kestrom::ai::yolo::sort_highest_first(sorted);
  sorted.resize(kept_counts[0]);
  int32_t counter = 0;
  const std::vector<Candidate> expected = plain_walk(sorted, 0.45, true, counter);
  for (const std::vector<DetectionBoxResult>& boxes : results) {
    ASSERT_EQ(boxes.size(), expected.size());
    for (size_t k = 0; k < boxes.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(std::memcmp(&boxes[k].x1, &expected[k].x1, sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(&boxes[k].y1, &expected[k].y1, sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(&boxes[k].x2, &expected[k].x2, sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(&boxes[k].y2, &expected[k].y2, sizeof(float)), 0);
      EXPECT_EQ(boxes[k].prob, expected[k].prob);
      EXPECT_EQ(boxes[k].obj_id, expected[k].obj_id);
      EXPECT_EQ(boxes[k].class_id, expected[k].class_id);
    }
  }
}
