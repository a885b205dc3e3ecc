#include "munkres.h"

#include <algorithm>
#include <array>

namespace kestrom {
namespace ai {

PairGraph make_pair_graph(int32_t nrows, int32_t ncols) {
  PairGraph graph;
  graph.nrows = std::max<int32_t>(nrows, 0);
  graph.ncols = std::max<int32_t>(ncols, 0);
  graph.rows.assign(static_cast<size_t>(graph.nrows), -1);
  graph.cols.assign(static_cast<size_t>(graph.ncols), -1);
  return graph;
}

void pair_graph_pair(PairGraph& graph, int32_t i, int32_t j) {
  graph.rows[i] = j;
  graph.cols[j] = i;
}

void pair_graph_unpair(PairGraph& graph, int32_t i, int32_t j) {
  graph.rows[i] = -1;
  graph.cols[j] = -1;
}

void pair_graph_reset(PairGraph& graph) {
  std::fill(graph.rows.begin(), graph.rows.end(), -1);
  std::fill(graph.cols.begin(), graph.cols.end(), -1);
}

CoverTable make_cover_table(int32_t nrows, int32_t ncols) {
  CoverTable cover;
  cover.nrows = std::max<int32_t>(nrows, 0);
  cover.ncols = std::max<int32_t>(ncols, 0);
  cover.row_covered.assign(static_cast<size_t>(cover.nrows), 0);
  cover.col_covered.assign(static_cast<size_t>(cover.ncols), 0);
  return cover;
}

void cover_table_clear(CoverTable& cover) {
  std::fill(cover.row_covered.begin(), cover.row_covered.end(), 0);
  std::fill(cover.col_covered.begin(), cover.col_covered.end(), 0);
}

void subtract_minimum_row(CostMatrix& cost, int32_t nrows, int32_t ncols) {
  for (int32_t i = 0; i < nrows; ++i) {
    std::vector<float>& row = cost[i];
    float min = row[0];
    for (int32_t j = 1; j < ncols; ++j) {
      if (row[j] < min) min = row[j];
    }
    for (int32_t j = 0; j < ncols; ++j) row[j] -= min;
  }
}

void subtract_minimum_column(CostMatrix& cost, int32_t nrows, int32_t ncols) {
  for (int32_t j = 0; j < ncols; ++j) {
    float min = cost[0][j];
    for (int32_t i = 1; i < nrows; ++i) {
      if (cost[i][j] < min) min = cost[i][j];
    }
    for (int32_t i = 0; i < nrows; ++i) cost[i][j] -= min;
  }
}

void munkresStep1(const CostMatrix& cost, PairGraph& star_graph, int32_t nrows, int32_t ncols) {
  for (int32_t i = 0; i < nrows; ++i) {
    for (int32_t j = 0; j < ncols; ++j) {
      if (cost[i][j] == 0.0f && star_graph.rows[i] < 0 && star_graph.cols[j] < 0) {
        pair_graph_pair(star_graph, i, j);
      }
    }
  }
}

bool munkresStep2(const PairGraph& star_graph, CoverTable& cover) {
  int32_t count = 0;
  for (int32_t j = 0; j < star_graph.ncols; ++j) {
    if (star_graph.cols[j] >= 0) {
      cover.col_covered[j] = 1;
      ++count;
    }
  }
  return count >= std::min(star_graph.nrows, star_graph.ncols);
}

bool munkresStep3(const CostMatrix& cost, const PairGraph& star_graph, PairGraph& prime_graph,
                  CoverTable& cover, std::pair<int32_t, int32_t>& p, int32_t nrows, int32_t ncols) {
  for (int32_t i = 0; i < nrows; ++i) {
    for (int32_t j = 0; j < ncols; ++j) {
      // Re-read per cell: covering row i or uncovering a column changes what
      // the rest of the scan may take.
      if (cover.row_covered[i] || cover.col_covered[j] || cost[i][j] != 0.0f) continue;
      pair_graph_pair(prime_graph, i, j);
      int32_t star_col = star_graph.rows[i];
      if (star_col < 0) {
        p = {i, j};
        return true;
      }
      cover.row_covered[i] = 1;
      cover.col_covered[star_col] = 0;
    }
  }
  return false;
}

void munkresStep4(PairGraph& star_graph, PairGraph& prime_graph, CoverTable& cover,
                  std::pair<int32_t, int32_t> p) {
  // The path visits each row at most once; the bound only guards the
  // structure against misuse.
  for (int32_t hops = 0; hops <= star_graph.nrows; ++hops) {
    int32_t r = star_graph.cols[p.second];
    if (r < 0) break;
    pair_graph_unpair(star_graph, r, p.second);
    pair_graph_pair(star_graph, p.first, p.second);
    int32_t prime_col = prime_graph.rows[r];
    if (prime_col < 0) {
      p = {-1, -1};
      break;
    }
    p = {r, prime_col};
  }
  if (p.first >= 0) pair_graph_pair(star_graph, p.first, p.second);
  cover_table_clear(cover);
  pair_graph_reset(prime_graph);
}

void munkresStep5(CostMatrix& cost, const CoverTable& cover, int32_t nrows, int32_t ncols) {
  bool found = false;
  float m = 0.0f;
  for (int32_t i = 0; i < nrows; ++i) {
    if (cover.row_covered[i]) continue;
    for (int32_t j = 0; j < ncols; ++j) {
      if (cover.col_covered[j]) continue;
      if (!found || cost[i][j] < m) {
        m = cost[i][j];
        found = true;
      }
    }
  }
  if (!found) return;
  for (int32_t i = 0; i < nrows; ++i) {
    if (!cover.row_covered[i]) continue;
    for (int32_t j = 0; j < ncols; ++j) cost[i][j] += m;
  }
  for (int32_t j = 0; j < ncols; ++j) {
    if (cover.col_covered[j]) continue;
    for (int32_t i = 0; i < nrows; ++i) cost[i][j] -= m;
  }
}

bool munkres_algorithm(CostMatrix& cost, PairGraph& star_graph, int32_t nrows, int32_t ncols) {
  if (nrows < 0 || ncols < 0 || star_graph.nrows != nrows || star_graph.ncols != ncols ||
      static_cast<int32_t>(star_graph.rows.size()) != nrows ||
      static_cast<int32_t>(star_graph.cols.size()) != ncols ||
      cost.size() < static_cast<size_t>(nrows)) {
    return false;
  }
  for (int32_t i = 0; i < nrows; ++i) {
    if (cost[i].size() < static_cast<size_t>(ncols)) return false;
  }

  PairGraph prime_graph = make_pair_graph(nrows, ncols);
  CoverTable cover = make_cover_table(nrows, ncols);
  pair_graph_reset(star_graph);

  if (nrows <= ncols && ncols > 0) subtract_minimum_row(cost, nrows, ncols);
  if (ncols <= nrows && nrows > 0) subtract_minimum_column(cost, nrows, ncols);
  munkresStep1(cost, star_graph, nrows, ncols);

  // On finite costs step 3 runs at most k + 1 times per added star, so this
  // budget is never reached there. NaN never compares equal to zero and
  // inf - inf is NaN, so such costs could otherwise keep steps 3 and 5
  // alternating for ever.
  const int64_t k = std::min(nrows, ncols);
  int64_t step3_budget = k * (k + 2) + 1;
  while (!munkresStep2(star_graph, cover)) {
    std::pair<int32_t, int32_t> p{-1, -1};
    for (;;) {
      if (step3_budget-- <= 0) return false;
      if (munkresStep3(cost, star_graph, prime_graph, cover, p, nrows, ncols)) break;
      munkresStep5(cost, cover, nrows, ncols);
    }
    munkresStep4(star_graph, prime_graph, cover, p);
  }
  return true;
}

namespace {

// State of one flat run. Bit j of a mask stands for column j, bit i of
// row_covered for row i.
struct FlatRun {
  float* cost;
  int32_t stride;
  int32_t nrows;
  int32_t ncols;
  std::array<uint32_t, kMunkresFlatMax> zeros;  // per row: columns exactly 0.0
  std::array<int32_t, kMunkresFlatMax> star_of_row;
  std::array<int32_t, kMunkresFlatMax> star_of_col;
  std::array<int32_t, kMunkresFlatMax> prime_of_row;
  uint32_t starred_cols = 0;
  uint32_t row_covered = 0;
  uint32_t col_covered = 0;

  float* row(int32_t i) const { return cost + static_cast<size_t>(i) * stride; }
};

uint32_t zero_columns(const float* row, int32_t ncols) {
  uint32_t bits = 0;
  for (int32_t j = 0; j < ncols; ++j) bits |= static_cast<uint32_t>(row[j] == 0.0f) << j;
  return bits;
}

int32_t lowest_bit(uint32_t bits) { return __builtin_ctz(bits); }

void flat_star(FlatRun& run, int32_t i, int32_t j) {
  run.star_of_row[i] = j;
  run.star_of_col[j] = i;
  run.starred_cols |= 1u << j;
}

void flat_unstar(FlatRun& run, int32_t i, int32_t j) {
  run.star_of_row[i] = -1;
  run.star_of_col[j] = -1;
  run.starred_cols &= ~(1u << j);
}

// Step 3: one prime per uncovered row at most, since priming a row with a
// star covers it; the first uncovered zero of a row is its lowest bit.
bool flat_step3(FlatRun& run, std::pair<int32_t, int32_t>& p) {
  for (int32_t i = 0; i < run.nrows; ++i) {
    if (run.row_covered & (1u << i)) continue;
    const uint32_t open = run.zeros[i] & ~run.col_covered;
    if (open == 0) continue;
    const int32_t j = lowest_bit(open);
    run.prime_of_row[i] = j;
    const int32_t star_col = run.star_of_row[i];
    if (star_col < 0) {
      p = {i, j};
      return true;
    }
    run.row_covered |= 1u << i;
    run.col_covered &= ~(1u << star_col);
  }
  return false;
}

// Step 5 with the reference's operations per cell: a covered row's cells
// gain m, then every uncovered column's cells lose m. Subtracting +0.0 from
// a covered column's cell leaves its bits as they are.
void flat_step5(FlatRun& run) {
  bool found = false;
  float m = 0.0f;
  for (int32_t i = 0; i < run.nrows; ++i) {
    if (run.row_covered & (1u << i)) continue;
    const float* row = run.row(i);
    for (int32_t j = 0; j < run.ncols; ++j) {
      if (run.col_covered & (1u << j)) continue;
      if (!found || row[j] < m) {
        m = row[j];
        found = true;
      }
    }
  }
  if (!found) return;
  std::array<float, kMunkresFlatMax> lose;
  for (int32_t j = 0; j < run.ncols; ++j) lose[j] = (run.col_covered & (1u << j)) ? 0.0f : m;
  for (int32_t i = 0; i < run.nrows; ++i) {
    float* row = run.row(i);
    if (run.row_covered & (1u << i)) {
      for (int32_t j = 0; j < run.ncols; ++j) row[j] += m;
    }
    for (int32_t j = 0; j < run.ncols; ++j) row[j] -= lose[j];
    run.zeros[i] = zero_columns(row, run.ncols);
  }
}

void flat_step4(FlatRun& run, std::pair<int32_t, int32_t> p) {
  for (int32_t hops = 0; hops <= run.nrows; ++hops) {
    const int32_t r = run.star_of_col[p.second];
    if (r < 0) break;
    flat_unstar(run, r, p.second);
    flat_star(run, p.first, p.second);
    const int32_t prime_col = run.prime_of_row[r];
    if (prime_col < 0) {
      p = {-1, -1};
      break;
    }
    p = {r, prime_col};
  }
  if (p.first >= 0) flat_star(run, p.first, p.second);
  run.row_covered = 0;
  run.col_covered = 0;
  run.prime_of_row.fill(-1);
}

}  // namespace

bool munkres_flat(float* cost, int32_t stride, int32_t nrows, int32_t ncols, int32_t* row_match) {
  if (cost == nullptr || row_match == nullptr || nrows < 0 || ncols < 0 ||
      nrows > kMunkresFlatMax || ncols > kMunkresFlatMax || stride < ncols) {
    return false;
  }
  FlatRun run;
  run.cost = cost;
  run.stride = stride;
  run.nrows = nrows;
  run.ncols = ncols;
  run.star_of_row.fill(-1);
  run.star_of_col.fill(-1);
  run.prime_of_row.fill(-1);

  if (nrows <= ncols && ncols > 0) {
    for (int32_t i = 0; i < nrows; ++i) {
      float* row = run.row(i);
      float min = row[0];
      for (int32_t j = 1; j < ncols; ++j) {
        if (row[j] < min) min = row[j];
      }
      for (int32_t j = 0; j < ncols; ++j) row[j] -= min;
    }
  }
  if (ncols <= nrows && nrows > 0) {
    for (int32_t j = 0; j < ncols; ++j) {
      float min = run.row(0)[j];
      for (int32_t i = 1; i < nrows; ++i) {
        if (run.row(i)[j] < min) min = run.row(i)[j];
      }
      for (int32_t i = 0; i < nrows; ++i) run.row(i)[j] -= min;
    }
  }
  for (int32_t i = 0; i < nrows; ++i) run.zeros[i] = zero_columns(run.row(i), ncols);

  // Step 1: the first zero of each row whose column has no star yet.
  for (int32_t i = 0; i < nrows; ++i) {
    const uint32_t open = run.zeros[i] & ~run.starred_cols;
    if (open != 0) flat_star(run, i, lowest_bit(open));
  }

  bool complete = true;
  const int64_t k = std::min(nrows, ncols);
  int64_t step3_budget = k * (k + 2) + 1;
  for (;;) {
    // Step 2.
    run.col_covered |= run.starred_cols;
    if (__builtin_popcount(run.starred_cols) >= k) break;
    std::pair<int32_t, int32_t> p{-1, -1};
    bool primed = false;
    while (step3_budget-- > 0) {
      if (flat_step3(run, p)) {
        primed = true;
        break;
      }
      flat_step5(run);
    }
    if (!primed) {
      complete = false;
      break;
    }
    flat_step4(run, p);
  }
  for (int32_t i = 0; i < nrows; ++i) row_match[i] = run.star_of_row[i];
  return complete;
}

}  // namespace ai
}  // namespace kestrom
