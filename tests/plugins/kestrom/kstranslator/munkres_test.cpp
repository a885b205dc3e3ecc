// The Munkres solver: the documented tie-breaking, optimality against brute
// force, and termination on costs that are not finite.
#include "munkres.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>

using kestrom::ai::CostMatrix;
using kestrom::ai::make_pair_graph;
using kestrom::ai::munkres_algorithm;
using kestrom::ai::PairGraph;

namespace {

// The rows' columns after solving `cost` whole.
std::vector<int32_t> solve(CostMatrix cost) {
  const int32_t nrows = static_cast<int32_t>(cost.size());
  const int32_t ncols = nrows > 0 ? static_cast<int32_t>(cost[0].size()) : 0;
  PairGraph star = make_pair_graph(nrows, ncols);
  EXPECT_TRUE(munkres_algorithm(cost, star, nrows, ncols));
  return star.rows;
}

// rows and cols describe the same one-to-one matching.
void expect_consistent(const PairGraph& g) {
  for (int32_t i = 0; i < g.nrows; ++i) {
    if (g.rows[i] >= 0) {
      EXPECT_EQ(g.cols[g.rows[i]], i) << "row " << i;
    }
  }
  for (int32_t j = 0; j < g.ncols; ++j) {
    if (g.cols[j] >= 0) {
      EXPECT_EQ(g.rows[g.cols[j]], j) << "column " << j;
    }
  }
}

// Smallest total over every matching that covers the smaller side.
double brute_force_minimum(const CostMatrix& cost, int nrows, int ncols) {
  const bool by_row = nrows <= ncols;
  const int small = by_row ? nrows : ncols;
  const int large = by_row ? ncols : nrows;
  std::vector<int> pick(large);
  std::iota(pick.begin(), pick.end(), 0);
  double best = std::numeric_limits<double>::infinity();
  // Permutations of the larger side; the first `small` entries are the
  // partners, so each matching appears (large - small)! times.
  do {
    double total = 0;
    for (int s = 0; s < small; ++s) {
      total += by_row ? cost[s][pick[s]] : cost[pick[s]][s];
    }
    best = std::min(best, total);
  } while (std::next_permutation(pick.begin(), pick.end()));
  return best;
}

}  // namespace

TEST(Munkres, DocumentedCases) {
  struct Row {
    const char* name;
    CostMatrix cost;
    std::vector<int32_t> rows;
  };
  const float up = std::nextafter(1.0f, 2.0f);
  const Row rows[] = {
      {"1 x n takes the smallest cost", {{3, 1, 2, 1}}, {1}},
      {"equal 2 x 2 pairs the diagonal", {{5, 5}, {5, 5}}, {0, 1}},
      {"maximum score as negated cost", {{-0.9f, -0.8f}, {-0.85f, -0.1f}}, {1, 0}},
      {"3 x 2 leaves one row free", {{1, 9}, {9, 9}, {9, 1}}, {0, -1, 1}},
      {"2 x 3 matches both rows", {{9, 1, 9}, {1, 9, 9}}, {1, 0}},
      {"one ulp apart is not equal", {{up, 1.0f}}, {1}},
      {"needs an augmenting path", {{1, 2, 3}, {2, 4, 6}, {3, 6, 9}}, {2, 1, 0}},
      // Step 3 goes on from the row it covered, never back to row 0; starting
      // over gives {1, 2, 0}.
      {"covering scans onward", {{0, 1, 1}, {0, 1, 0}, {0, 1, 2}}, {0, 2, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(solve(row.cost), row.rows);
  }
}

TEST(Munkres, EmptySidesMatchNothing) {
  for (auto [nrows, ncols] : {std::pair{0, 0}, std::pair{0, 3}, std::pair{3, 0}}) {
    CostMatrix cost(3, std::vector<float>(3, 1.0f));
    PairGraph star = make_pair_graph(nrows, ncols);
    EXPECT_TRUE(munkres_algorithm(cost, star, nrows, ncols));
    EXPECT_TRUE(std::all_of(star.rows.begin(), star.rows.end(), [](int32_t v) { return v < 0; }));
    EXPECT_TRUE(std::all_of(star.cols.begin(), star.cols.end(), [](int32_t v) { return v < 0; }));
  }
}

TEST(Munkres, WorksOnTheTopLeftBlockOnly) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  CostMatrix cost(20, std::vector<float>(20, nan));
  cost[0][0] = 4;
  cost[0][1] = 1;
  cost[1][0] = 2;
  cost[1][1] = 8;
  PairGraph star = make_pair_graph(2, 2);
  EXPECT_TRUE(munkres_algorithm(cost, star, 2, 2));
  EXPECT_EQ(star.rows, (std::vector<int32_t>{1, 0}));
  EXPECT_TRUE(std::isnan(cost[0][2]));
  EXPECT_TRUE(std::isnan(cost[2][0]));
}

TEST(Munkres, PairingWritesOnlyItsTwoEntries) {
  PairGraph g = make_pair_graph(3, 3);
  kestrom::ai::pair_graph_pair(g, 0, 1);
  kestrom::ai::pair_graph_pair(g, 2, 1);
  // Row 0 still names column 1: a prime graph may hold two primes in one column.
  EXPECT_EQ(g.rows, (std::vector<int32_t>{1, -1, 1}));
  EXPECT_EQ(g.cols, (std::vector<int32_t>{-1, 2, -1}));
  kestrom::ai::pair_graph_unpair(g, 2, 1);
  EXPECT_EQ(g.rows, (std::vector<int32_t>{1, -1, -1}));
  EXPECT_EQ(g.cols, (std::vector<int32_t>{-1, -1, -1}));
}

// Small integer costs make ties, several zeros per line and several primes
// per column common; real-valued ones check the float path.
TEST(Munkres, OptimalOnRandomRectangularMatrices) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> side(1, 6);
  std::uniform_int_distribution<int> small_int(0, 3);
  std::uniform_real_distribution<float> real(-1.0f, 1.0f);
  for (int trial = 0; trial < 600; ++trial) {
    const int nrows = side(rng);
    const int ncols = side(rng);
    const bool integers = trial % 2 == 0;
    CostMatrix cost(nrows, std::vector<float>(ncols));
    for (auto& row : cost) {
      for (float& v : row) v = integers ? static_cast<float>(small_int(rng)) : real(rng);
    }
    CostMatrix work = cost;
    PairGraph star = make_pair_graph(nrows, ncols);
    ASSERT_TRUE(munkres_algorithm(work, star, nrows, ncols));
    expect_consistent(star);
    double total = 0;
    int matched = 0;
    for (int i = 0; i < nrows; ++i) {
      if (star.rows[i] < 0) continue;
      total += cost[i][star.rows[i]];
      ++matched;
    }
    ASSERT_EQ(matched, std::min(nrows, ncols)) << "trial " << trial;
    ASSERT_NEAR(total, brute_force_minimum(cost, nrows, ncols), 1e-5)
        << "trial " << trial << ": " << nrows << " x " << ncols;
  }
}

// NaN never equals zero and inf - inf is NaN: without a bound steps 3 and 5
// would alternate for ever. Every run ends with a valid matching.
TEST(Munkres, EndsOnCostsThatAreNotFinite) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    const char* name;
    CostMatrix cost;
  };
  const Row rows[] = {
      {"all NaN", {{nan, nan}, {nan, nan}}},
      {"all infinite", {{inf, inf, inf}, {inf, inf, inf}}},
      {"NaN and numbers", {{nan, 1, 2}, {3, nan, 1}, {2, 2, nan}}},
      {"both infinities", {{inf, -inf}, {-inf, inf}, {1, 2}}},
      {"both float limits",
       {{FLT_MAX, -FLT_MAX, 0}, {-FLT_MAX, FLT_MAX, FLT_MAX}, {0, FLT_MAX, -FLT_MAX}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CostMatrix cost = row.cost;
    const int32_t nrows = static_cast<int32_t>(cost.size());
    const int32_t ncols = static_cast<int32_t>(cost[0].size());
    PairGraph star = make_pair_graph(nrows, ncols);
    munkres_algorithm(cost, star, nrows, ncols);
    expect_consistent(star);
  }
}

// The flat solver must end exactly where the row-vector solver ends: the
// same matching, the same verdict and the same reduced block bit for bit,
// on ties, signed zeros, negative costs, NaN, infinities and float limits
// (where the step budget cuts runs short), up to the decoder's 20 x 20 and
// the flat solver's 32 x 32.
TEST(Munkres, FlatSolverEndsWhereTheRowSolverEnds) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {nan, inf, -inf, FLT_MAX, -FLT_MAX, 0.0f, -0.0f, 1e-30f};
  std::mt19937 rng(5150);
  std::uniform_int_distribution<int> side(0, 20);
  std::uniform_int_distribution<int> small_int(0, 3);
  std::uniform_int_distribution<int> pick_special(0, 7);
  std::uniform_real_distribution<float> real(-1.0f, 1.0f);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  int cut_short = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const int kind = trial % 4;  // integers, reals, reals with specials, large
    const int32_t nrows = kind == 3 ? 32 - trial % 7 : side(rng);
    const int32_t ncols = kind == 3 ? 26 + trial % 7 : side(rng);
    const float special_rate = kind == 2 ? 0.05f : 0.0f;
    CostMatrix cost(static_cast<size_t>(nrows), std::vector<float>(static_cast<size_t>(ncols)));
    for (auto& row : cost) {
      for (float& v : row) {
        v = kind == 0 ? static_cast<float>(small_int(rng)) - 1.0f : real(rng);
        if (unit(rng) < special_rate) v = specials[pick_special(rng)];
      }
    }
    const int32_t stride = ncols + trial % 3;
    std::vector<float> flat(static_cast<size_t>(nrows) * stride, 7.0f);
    for (int32_t i = 0; i < nrows; ++i) {
      std::copy(cost[i].begin(), cost[i].end(), flat.begin() + i * stride);
    }
    PairGraph star = make_pair_graph(nrows, ncols);
    const bool row_done = munkres_algorithm(cost, star, nrows, ncols);
    std::vector<int32_t> rows(static_cast<size_t>(nrows), -2);
    const bool flat_done =
        kestrom::ai::munkres_flat(flat.data(), stride, nrows, ncols, rows.data());
    SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << nrows << " x " << ncols);
    ASSERT_EQ(flat_done, row_done);
    cut_short += row_done ? 0 : 1;
    ASSERT_EQ(rows, star.rows);
    for (int32_t i = 0; i < nrows && ncols > 0; ++i) {
      ASSERT_EQ(std::memcmp(flat.data() + i * stride, cost[i].data(), sizeof(float) * ncols), 0)
          << "row " << i;
      for (int32_t j = ncols; j < stride; ++j) ASSERT_EQ(flat[i * stride + j], 7.0f);
    }
  }
  EXPECT_GT(cut_short, 0);
  // What does not fit is refused untouched.
  float cell = 1.0f;
  int32_t match = 5;
  EXPECT_FALSE(kestrom::ai::munkres_flat(&cell, 1, 33, 1, &match));
  EXPECT_FALSE(kestrom::ai::munkres_flat(&cell, 0, 1, 1, &match));
  EXPECT_EQ(match, 5);
}
